#include "sim_drives.hpp"
#include "winsmart/drive.hpp"
#include "winsmart/drive_detail.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace kelvane;
using namespace kelvane::winsmart;
namespace sim = kelvane::winsmart::sim;

namespace {

std::array<std::uint8_t, DESCRIPTOR_BUFFER_SIZE> as_buffer(const sim::Bytes& b) {
    std::array<std::uint8_t, DESCRIPTOR_BUFFER_SIZE> out{};
    std::copy(b.begin(), b.end(), out.begin());
    return out;
}

void expect_clean(const sim::Machine& m) {
    EXPECT_TRUE(m.problems.empty()) << m.problems.front();
    EXPECT_TRUE(m.open_handles.empty()) << m.open_handles.size() << " handle(s) left open";
}

}  // namespace

TEST(Le, LittleEndianUnsignedUpTo128Bits) {
    const std::vector<std::uint8_t> b = {0xFF, 0x36, 0x01, 0x00, 0x60, 0xDB, 0xE0, 0xE8, 0x00, 0x00, 0x00,
                                         0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(_le(b, 0, 1), 255u);
    EXPECT_EQ(_le(b, 1, 2), 310u);
    EXPECT_EQ(_le(b, 3, 8), 1000204886016ull);  // 00 60 DB E0 E8 00 00 00
    std::vector<std::uint8_t> c(16, 0);
    c[8] = 0x01;
    EXPECT_EQ(_le(c, 0, 16), static_cast<unsigned __int128>(1) << 64);
    std::vector<std::uint8_t> all(16, 0xFF);
    EXPECT_EQ(_le(all, 0, 16), ~static_cast<unsigned __int128>(0));
    EXPECT_THROW(_le(b, 30, 4), std::out_of_range);
    EXPECT_THROW(_le(b, 0, 17), std::out_of_range);
}

TEST(Descriptor, StringsAtOddOffsetsTrimmedAndDecodedAsLatin1) {
    auto buf = as_buffer(sim::descriptor("ATA     ", "  Samsung SSD 870\t", "SVT02B6Q", "S5Y1NJ0R\xA0\x85\r\n", 11));
    const DriveDescriptor d = parse_device_descriptor(buf);
    EXPECT_EQ(d, (DriveDescriptor{"ATA", "Samsung SSD 870", "SVT02B6Q", "S5Y1NJ0R", "SATA", 11}));

    // Bytes 80h-FFh are the Latin-1 characters of those codes; the 1Ch-1Fh
    // separators are white space, other control bytes are kept.
    auto latin = as_buffer(sim::descriptor("\x1C\xC5\xBC\xF3\xB3\x1F", "\xB0 \x01", "", "", 17));
    const DriveDescriptor l = parse_device_descriptor(latin);
    EXPECT_EQ(l.vendor, "Å¼ó³");
    EXPECT_EQ(l.product, "° \x01");
    EXPECT_EQ(l.revision, "");
    EXPECT_EQ(l.serial, "");
    EXPECT_EQ(l.bus, "NVMe");
}

TEST(Descriptor, OffsetsOutsideTheBufferAndStringsWithoutEnd) {
    sim::Bytes b = sim::descriptor("VENDOR", "", "", "", 7);
    sim::put_le(&b[16], 1024, 4);   // product offset at the end of the buffer
    sim::put_le(&b[20], 70000, 4);  // far beyond it
    // The serial runs to the last byte without a zero byte.
    sim::put_le(&b[24], 1000, 4);
    for (std::size_t i = 1000; i < 1024; ++i) b[i] = static_cast<std::uint8_t>('A' + (i - 1000));
    const DriveDescriptor d = parse_device_descriptor(as_buffer(b));
    EXPECT_EQ(d.vendor, "VENDOR");
    EXPECT_EQ(d.product, "");
    EXPECT_EQ(d.revision, "");
    EXPECT_EQ(d.serial, "ABCDEFGHIJKLMNOPQRSTUVWX");  // bytes 1000 to 1023
    EXPECT_EQ(d.bus, "USB");
}

TEST(Descriptor, BusTable) {
    const std::pair<std::uint32_t, const char*> table[] = {
        {0, "0"},       {1, "SCSI"}, {2, "ATAPI"}, {3, "ATA"},  {4, "1394"}, {5, "SSA"},  {6, "Fibre"},
        {7, "USB"},     {8, "RAID"}, {9, "iSCSI"}, {10, "SAS"}, {11, "SATA"}, {12, "SD"}, {13, "MMC"},
        {14, "14"},     {15, "15"},  {16, "16"},   {17, "NVMe"}, {18, "18"},  {0x7FFFFFFF, "2147483647"}};
    for (const auto& [value, text] : table) EXPECT_EQ(bus_name(value), text) << value;
    EXPECT_EQ(descriptor_text(DriveDescriptor{"ATA", "it's", "", "S1", "SATA", 11}),
              "{'vendor': 'ATA', 'product': \"it's\", 'revision': '', 'serial': 'S1', 'bus': 'SATA', 'bus_type': 11}");
}

TEST(OpenDrive, StepsDownThroughTheThreeAccessLevels) {
    sim::Machine m;
    m.drives[0] = {};                                                    // opens with read and write
    m.drives[2].access = {0};                                            // RAID: property queries only
    m.drives[2].descriptor = sim::descriptor("", "Intel Raid 0", "", "", 8);
    m.drives[5].access = {GENERIC_READ};
    auto io = m.layer();

    EXPECT_EQ(enumerate_physical_drives(io), (std::vector<int>{0, 2, 5}));
    expect_clean(m);
    // Every number is tried at every level until one opens; nothing else is sent.
    std::vector<std::pair<std::string, std::uint32_t>> expected;
    for (int n = 0; n < 16; ++n) {
        for (std::uint32_t access : {0xC0000000u, 0x80000000u, 0u}) {
            expected.emplace_back("\\\\.\\PhysicalDrive" + std::to_string(n), access);
            if ((n == 0) || (n == 5 && access == 0x80000000u) || (n == 2 && access == 0)) break;
        }
    }
    EXPECT_EQ(m.opens, expected);
    EXPECT_TRUE(m.requests.empty());

    // The handle that reads as -1 in 32 bits is a valid handle at full width.
    auto d = read_device_descriptor(io, 2);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->product, "Intel Raid 0");
    EXPECT_EQ(d->bus, "RAID");
    expect_clean(m);

    m.opens.clear();
    auto h = _open_drive(io, 9);
    EXPECT_FALSE(h);
    EXPECT_EQ(m.opens.size(), 3u);
    EXPECT_EQ(io.get_last_error(), sim::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(enumerate_physical_drives(io, 3), (std::vector<int>{0, 2}));
    expect_clean(m);
}

TEST(Descriptor, RefusedQueryAndMissingDrive) {
    sim::Machine m;
    m.drives[1] = {};  // opens, but the driver refuses the query
    auto io = m.layer();
    EXPECT_EQ(read_device_descriptor(io, 1), std::nullopt);
    EXPECT_EQ(read_device_descriptor(io, 4), std::nullopt);
    EXPECT_EQ(m.requests_to(4), 0);
    expect_clean(m);
}

TEST(Capacity, LengthInBytesAndFailures) {
    sim::Machine m;
    m.drives[0].length = 1000204886016ull;
    m.drives[1].length = 0;
    m.drives[2] = {};  // refuses the request
    auto io = m.layer();
    EXPECT_EQ(get_disk_capacity(io, 0), 1000204886016ull);
    EXPECT_EQ(get_disk_capacity(io, 1), 0u);
    EXPECT_EQ(get_disk_capacity(io, 2), std::nullopt);
    EXPECT_EQ(get_disk_capacity(io, 3), std::nullopt);
    expect_clean(m);
}

TEST(DriveLetters, WhatPowerShellPrints) {
    const struct {
        const char* output;
        const char* map;
    } cases[] = {
        // One disk: a single object, Letters as one text.
        {R"({"Index":0,"Letters":"C:"})", "{0: ['C:']}"},
        {"  {\"Index\":0,\"Letters\":[\"C:\",\"D:\"]}\r\n", "{0: ['C:', 'D:']}"},
        // Several disks, in PowerShell's order.
        {R"([{"Index":1,"Letters":["E:"]},{"Index":0,"Letters":["C:","D:"]},{"Index":2,"Letters":[]}])",
         "{1: ['E:'], 0: ['C:', 'D:'], 2: []}"},
        {R"([{"Index":0,"Letters":null},{"Index":1,"Letters":""},{"Index":2},{"Index":3,"Letters":"F:"}])",
         "{0: [], 1: [], 2: [], 3: ['F:']}"},
        // Index missing or null: the element is skipped; a text index counts.
        {R"([{"Letters":["X:"]},{"Index":null,"Letters":["Y:"]},{"Index":"4","Letters":["G:"]}])", "{4: ['G:']}"},
        // A later element for the same disk replaces the earlier one in its place.
        {R"([{"Index":0,"Letters":["C:"]},{"Index":1,"Letters":["D:"]},{"Index":0,"Letters":["Z:"]}])",
         "{0: ['Z:'], 1: ['D:']}"},
        // The first element that cannot be taken ends the work; what came before stays.
        {R"([{"Index":0,"Letters":["C:"]},"oops",{"Index":1,"Letters":["D:"]}])", "{0: ['C:']}"},
        {R"([{"Index":0,"Letters":["C:"]},{"Index":"one","Letters":["D:"]},{"Index":2}])", "{0: ['C:']}"},
        {R"([{"Index":0,"Letters":["C:"]},{"Index":1.5,"Letters":["D:"]}])", "{0: ['C:']}"},
        {"", "{}"},
        {"   \r\n", "{}"},
        {"[]", "{}"},
        {"Get-CimInstance : Access denied", "{}"},
        {R"([{"Index":0,"Letters":["C:"]})", "{}"},
        {"42", "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(letter_map_text(parse_drive_letters(c.output)), c.map) << c.output;
}

TEST(DriveLetters, PowerShellRunWithCimAndItsFailures) {
    sim::Machine m;
    m.powershell.out = R"([{"Index":0,"Letters":["C:"]},{"Index":1,"Letters":"D:"}])";
    auto io = m.layer();
    const DriveLetterMap map = get_drive_letters_map(io);
    ASSERT_EQ(m.runs.size(), 1u);
    EXPECT_EQ(m.runs[0], (std::vector<std::string>{powershell_program(), "-NoProfile", "-Command", DRIVE_LETTERS_SCRIPT}));
#ifdef _WIN32
    // The system folder's PowerShell, whatever the search path offers first.
    EXPECT_EQ(lower(powershell_program()),
              lower(platform::path_text(platform::system_dir() / "WindowsPowerShell\\v1.0\\powershell.exe")));
    EXPECT_TRUE(platform::system_dir().is_absolute());
#endif
    EXPECT_EQ(m.run_options[0].timeout, std::chrono::seconds(30));
    EXPECT_TRUE(m.run_options[0].no_console);
    EXPECT_TRUE(m.run_options[0].capture);
    ASSERT_TRUE(map.find(1));
    EXPECT_EQ(*map.find(1), (std::vector<std::string>{"D:"}));
    EXPECT_EQ(map.find(2), nullptr);

    // The exit status is not looked at; missing or slow PowerShell gives nothing.
    m.powershell.exit_code = 1;
    EXPECT_EQ(get_drive_letters_map(io).entries.size(), 2u);
    for (auto status : {platform::ProcessStatus::NotFound, platform::ProcessStatus::TimedOut,
                        platform::ProcessStatus::Failed}) {
        m.powershell.status = status;
        EXPECT_TRUE(get_drive_letters_map(io).entries.empty());
    }
    EXPECT_EQ(std::string(DRIVE_LETTERS_SCRIPT).find("Get-CimInstance Win32_DiskDrive | ForEach-Object { $d=$_; "), 0u);
    EXPECT_TRUE(std::string(DRIVE_LETTERS_SCRIPT).ends_with(
        "[PSCustomObject]@{Index=$d.Index; Letters=$letters} } | ConvertTo-Json -Compress"));
}

TEST(DriveLetters, NothingStartsOutsideWindows) {
    if (platform::is_windows) GTEST_SKIP() << "Windows runs PowerShell here";
    EXPECT_TRUE(get_drive_letters_map().entries.empty());
}
