// A simulated machine behind the winsmart device layer: physical drives
// that open at chosen access levels, answer or refuse each control request
// like the storage drivers do, and a PowerShell that prints a given text.
// Every request is checked against the layouts the drivers expect, and the
// handles are tracked, so a test can demand that none stays open.
#pragma once

#include "winsmart/drive.hpp"
#include "winsmart/nvme.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvane::winsmart::sim {

using Bytes = std::vector<std::uint8_t>;

// Simulates the Windows device layer for tests: a Machine holds numbered Drive records and hands
// out a DeviceLayer whose callbacks capture the Machine by pointer, so the Machine must outlive
// that layer and stay in place. Opening a drive path checks the requested access against the
// drive's set and issues a handle. Control requests on that handle are routed by code to replies
// for length, descriptor, method 1 or method 2. Every call is logged, and any layout that differs
// from the expected one is added to problems rather than failing the call, so a test can check
// both the outcome and the call trace.
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;

// Writes the low n bytes of v in little-endian order; put_le(p, 310, 2) stores 0x36 then 0x01.
inline void put_le(std::uint8_t* at, unsigned __int128 v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, v >>= 8) at[i] = static_cast<std::uint8_t>(v & 0xFF);
}
// Reads four bytes in host byte order; memcpy avoids an unaligned pointer read.
inline std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// A STORAGE_DEVICE_DESCRIPTOR reply of 1024 bytes. Strings are placed one
// after the other from an odd offset, each ending in a zero byte; an empty
// string gets offset 0.
inline Bytes descriptor(const std::string& vendor, const std::string& product, const std::string& revision,
                        const std::string& serial, std::uint32_t bus_type) {
    // Offsets 12, 16, 20 and 24 receive the string offsets of vendor, product, revision and
    // serial, and offset 28 receives the bus type.
    Bytes b(DESCRIPTOR_BUFFER_SIZE, 0);
    put_le(&b[0], 1, 4);
    put_le(&b[8], 0, 1);
    put_le(&b[28], bus_type, 4);
    std::size_t at = 41;
    const std::string* fields[] = {&vendor, &product, &revision, &serial};
    for (int i = 0; i < 4; ++i) {
        if (fields[i]->empty()) continue;
        put_le(&b[12 + 4 * i], at, 4);
        std::memcpy(&b[at], fields[i]->data(), fields[i]->size());
        // With vendor "ABC" and product "XY", vendor starts at 41 and product at 45, and the next
        // string starts at 49, since odd fields leave one extra zero byte.
        at += fields[i]->size() + 1 + (i % 2);  // zero byte, and some gaps
    }
    // The Size field holds the end of the last string plus its padding, or 41 if every string is
    // empty.
    put_le(&b[4], at, 4);
    return b;
}

using Page = std::array<std::uint8_t, NVME_LOG_PAGE_SIZE>;

// A health log page of a healthy drive, every field set.
inline Page healthy_page() {
    Page p{};
    p[0] = 0;                  // critical warning
    // The temperature is in kelvin, and 310 − 273 gives 37.
    put_le(&p[1], 310, 2);     // 37 °C
    p[3] = 100;                // available spare
    p[4] = 10;                 // threshold
    p[5] = 3;                  // percentage used
    // Sixteen-byte counters at 32 and 48 are the data units read and written.
    put_le(&p[32], 123456, 16);
    put_le(&p[48], 654321, 16);
    put_le(&p[112], 1500, 16);  // power cycles
    put_le(&p[128], 1234, 16);  // power-on hours
    put_le(&p[144], 42, 16);    // unsafe shutdowns
    put_le(&p[160], 0, 16);     // media errors
    put_le(&p[176], 7, 16);     // error log entries
    return p;
}

// Refuse fails the request, ZeroPage succeeds but leaves the caller's zero-filled buffer without
// page data, and Page copies the drive's page into the reply.
enum class Reply { Refuse, ZeroPage, Page };

struct Drive {
    // Desired-access values this drive opens with.
    std::set<std::uint32_t> access = {GENERIC_READ | GENERIC_WRITE, GENERIC_READ, 0};
    std::optional<Bytes> descriptor;  // none: the query fails
    std::optional<std::uint64_t> length;
    Reply method1 = Reply::Refuse;
    Reply method2 = Reply::Refuse;
    Page page{};
    // Method 1 reports this count, and copies page bytes only up to this many bytes of the buffer.
    std::uint32_t method1_returned = METHOD1_BUFFER_SIZE;  // what the driver writes and reports
};

struct Machine {
    std::map<int, Drive> drives;
    platform::ProcessResult powershell{platform::ProcessStatus::Exited, 0, "", "", ""};

    // What happened.
    std::vector<std::pair<std::string, std::uint32_t>> opens;  // path, access
    std::vector<std::pair<int, std::uint32_t>> requests;       // drive, control code
    std::vector<std::vector<std::string>> runs;
    std::vector<platform::ProcessOptions> run_options;
    std::vector<std::string> problems;  // malformed calls; a test expects none
    std::map<Handle, int> open_handles;
    std::uint32_t last_error = 0;
    // Each new handle adds 2^36, so the low 32 bits stay 0xFFFFFFFF; the second handle is
    // 0x10FFFFFFFF. Code that truncates handles would mistake them for invalid.
    Handle next_handle = 0x00000000FFFFFFFF;  // valid, though it reads as -1 in 32 bits

    // Counts the logged control requests sent to one drive number.
    int requests_to(int drive) const {
        int n = 0;
        for (const auto& r : requests) n += r.first == drive;
        return n;
    }

    DeviceLayer layer() {
        DeviceLayer io;
        io.create_file = [this](const std::string& path, std::uint32_t access, std::uint32_t share,
                                std::uint32_t disposition, std::uint32_t flags) -> Handle {
            opens.emplace_back(path, access);
            // The only accepted values are share 3 (read and write sharing), disposition 3 (open
            // existing) and zero flags.
            if (share != 3 || disposition != 3 || flags != 0) problems.push_back("CreateFileW arguments for " + path);
            const std::string stem = "\\\\.\\PhysicalDrive";
            int n = -1;
            // std::stoi throws if the suffix does not start with a number. A path without the stem
            // keeps n at -1, which normally finds no drive.
            if (path.rfind(stem, 0) == 0) n = std::stoi(path.substr(stem.size()));
            // The round trip catches forms such as leading zeros: "PhysicalDrive07" parses to 7
            // but rebuilds as "PhysicalDrive7".
            if (path != stem + std::to_string(n)) problems.push_back("path " + path);
            auto it = drives.find(n);
            if (it == drives.end()) {
                last_error = ERROR_FILE_NOT_FOUND;
                return INVALID_HANDLE;
            }
            if (!it->second.access.count(access)) {
                last_error = ERROR_ACCESS_DENIED;
                return INVALID_HANDLE;
            }
            const Handle h = next_handle;
            next_handle += 0x1000000000;
            open_handles[h] = n;
            last_error = 0;
            return h;
        };
        io.close_handle = [this](Handle h) {
            // A handle closed twice, or never issued, is logged and fails. A successful close
            // leaves last_error as it was.
            if (!open_handles.erase(h)) {
                problems.push_back("CloseHandle of a handle that is not open");
                last_error = ERROR_INVALID_HANDLE;
                return false;
            }
            return true;
        };
        io.get_last_error = [this] { return last_error; };
        io.device_io_control = [this](Handle h, std::uint32_t code, const void* in, std::uint32_t in_size, void* out,
                                      std::uint32_t out_size, std::uint32_t* returned) {
            auto it = open_handles.find(h);
            if (it == open_handles.end()) {
                problems.push_back("DeviceIoControl on a handle that is not open");
                last_error = ERROR_INVALID_HANDLE;
                return false;
            }
            const int n = it->second;
            // The request is logged before any check, so refused requests still count in
            // requests_to.
            requests.emplace_back(n, code);
            Drive& d = drives.at(n);
            auto fail = [&](std::uint32_t err) {
                last_error = err;
                return false;
            };
            auto* o = static_cast<std::uint8_t*>(out);
            const auto* i = static_cast<const std::uint8_t*>(in);
            if (code == IOCTL_DISK_GET_LENGTH_INFO) {
                // The drive length comes back as eight little-endian bytes, with no input buffer.
                if (in || in_size || out_size != 8) problems.push_back("length request layout");
                if (!d.length) return fail(ERROR_INVALID_FUNCTION);
                put_le(o, *d.length, 8);
                *returned = 8;
                return true;
            }
            // A 12-byte input is taken as a standard device-property query. Any other input size
            // for this code goes to method 1.
            if (code == IOCTL_STORAGE_QUERY_PROPERTY && in_size == 12) {
                if (get32(i) != 0 || get32(i + 4) != 0 || get32(i + 8) != 0 || out_size != DESCRIPTOR_BUFFER_SIZE)
                    problems.push_back("descriptor request layout");
                // The caller must clear the whole output buffer before the call; each nonzero byte
                // adds one problem entry.
                for (std::uint32_t k = 0; k < out_size; ++k)
                    if (o[k]) problems.push_back("descriptor buffer not zero-filled");
                if (!d.descriptor) return fail(ERROR_INVALID_FUNCTION);
                std::memcpy(o, d.descriptor->data(), std::min<std::size_t>(d.descriptor->size(), out_size));
                *returned = out_size;
                return true;
            }
            if (code == IOCTL_STORAGE_QUERY_PROPERTY) return method1(d, i, in_size, o, out_size, returned);
            if (code == IOCTL_STORAGE_PROTOCOL_COMMAND) return method2(d, i, in_size, o, out_size, returned);
            problems.push_back("unknown control code " + std::to_string(code));
            return fail(ERROR_INVALID_FUNCTION);
        };
        // Every run returns the same configured result, whatever command is given.
        io.run_process = [this](const std::vector<std::string>& argv, const platform::ProcessOptions& options) {
            runs.push_back(argv);
            run_options.push_back(options);
            return powershell;
        };
        return io;
    }

private:
    void expect_words(const std::uint8_t* buf, const std::vector<std::pair<std::size_t, std::uint32_t>>& words,
                      const std::string& what) {
        for (const auto& [off, value] : words)
            if (get32(buf + off) != value)
                problems.push_back(what + ": word at " + std::to_string(off) + " is " + std::to_string(get32(buf + off)));
    }

    bool method1(Drive& d, const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_size,
                 std::uint32_t* returned) {
        // Input and output must be the same buffer, since the reply overwrites the request in
        // place.
        if (in_size != METHOD1_BUFFER_SIZE || out_size != METHOD1_BUFFER_SIZE || in != out)
            problems.push_back("method 1 buffer sizes");
        // Every word of the 48-byte header must equal these values, and everything after it must
        // be zero.
        expect_words(in, {{0, 50}, {4, 0}, {8, 3}, {12, 2}, {16, 2}, {20, 0}, {24, 40}, {28, 512}, {32, 0}, {36, 0},
                          {40, 0}, {44, 0}},
                     "method 1");
        for (std::size_t k = 48; k < METHOD1_BUFFER_SIZE; ++k)
            if (in[k]) problems.push_back("method 1 page area not zero");
        if (d.method1 == Reply::Refuse) {
            // Refusal here reports ERROR_NOT_SUPPORTED, while method 2 reports
            // ERROR_INVALID_FUNCTION.
            last_error = ERROR_NOT_SUPPORTED;
            return false;
        }
        *returned = d.method1_returned;
        if (d.method1 == Reply::Page) {
            // STORAGE_PROTOCOL_DATA_DESCRIPTOR, then the page, as far as the driver writes.
            put_le(out, 0x38, 4);
            put_le(out + 4, 0x38, 4);
            put_le(out + 24 + 8, 40, 4);
            // If method1_returned is 100, 52 page bytes are copied. A count of 48 or less copies
            // none, but that count is still reported.
            const std::size_t room = d.method1_returned > 48 ? d.method1_returned - 48 : 0;
            std::memcpy(out + 48, d.page.data(), std::min<std::size_t>(room, NVME_LOG_PAGE_SIZE));
        }
        return true;
    }

    bool method2(Drive& d, const std::uint8_t* in, std::uint32_t in_size, std::uint8_t* out, std::uint32_t out_size,
                 std::uint32_t* returned) {
        if (in_size != METHOD2_BUFFER_SIZE || out_size != METHOD2_BUFFER_SIZE || in != out)
            problems.push_back("method 2 buffer sizes");
        expect_words(in, {{0, 1}, {4, 84}, {8, 3}, {12, STORAGE_PROTOCOL_COMMAND_FLAG_ADAPTER_REQUEST}, {16, 0}, {20, 0},
                          {24, 64}, {28, 0}, {32, 0}, {36, 512}, {40, 30}, {44, 144}, {48, 144}, {52, 144},
                          {56, STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND}, {60, 0}, {64, 0}, {68, 0}, {72, 0},
                          {76, 0}, {80, 0x00000002}, {84, 0xFFFFFFFF}, {120, 0x007F0002}},
                     "method 2");
        // Bytes 80–87 hold the command's first two dwords and 120–123 its tenth, and all of them
        // are checked above. The dwords in between must be zero.
        for (std::size_t k = 88; k < 120; ++k)
            if (in[k]) problems.push_back("method 2 CDW2-CDW9 not zero");
        for (std::size_t k = 124; k < METHOD2_BUFFER_SIZE; ++k)
            if (in[k]) problems.push_back("method 2 CDW11-CDW15 or data area not zero");
        if (d.method2 == Reply::Refuse) {
            last_error = ERROR_INVALID_FUNCTION;
            return false;
        }
        *returned = METHOD2_BUFFER_SIZE;
        // The page is copied at offset 144, the value the header check expects in three of its
        // words, and the full buffer size is reported.
        if (d.method2 == Reply::Page) std::memcpy(out + 144, d.page.data(), NVME_LOG_PAGE_SIZE);
        return true;
    }
};

}  // namespace kelvane::winsmart::sim
