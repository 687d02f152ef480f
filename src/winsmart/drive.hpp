// Physical drives: opening one by number, which numbers exist, identity
// from the storage device descriptor, capacity, and the drive letters of
// their partitions. Every failure is an empty result; nothing is logged.
// The constants keep their Windows names, so this header does not mix with
// <windows.h>.
#pragma once

#include "winsmart/device.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::winsmart {

inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t OPEN_EXISTING = 0x3;

inline constexpr std::uint32_t IOCTL_STORAGE_QUERY_PROPERTY = 0x2D1400;
inline constexpr std::uint32_t IOCTL_DISK_GET_LENGTH_INFO = 0x7405C;
inline constexpr std::uint32_t StorageDeviceProperty = 0x0;
inline constexpr std::uint32_t PropertyStandardQuery = 0x0;

inline constexpr std::size_t DESCRIPTOR_BUFFER_SIZE = 1024;
inline constexpr int MAX_DRIVES = 16;

// "\\.\PhysicalDriveN"
std::string drive_path(int index);

// An open drive; closes its handle when it goes.
class DriveHandle {
public:
    DriveHandle() = default;
    DriveHandle(const DeviceLayer* io, Handle handle) : io_(io), handle_(handle) {}
    ~DriveHandle() { close(); }
    DriveHandle(DriveHandle&& other) noexcept : io_(other.io_), handle_(std::exchange(other.handle_, INVALID_HANDLE)) {}
    DriveHandle& operator=(DriveHandle&& other) noexcept {
        if (this != &other) {
            close();
            io_ = other.io_;
            handle_ = std::exchange(other.handle_, INVALID_HANDLE);
        }
        return *this;
    }
    DriveHandle(const DriveHandle&) = delete;
    DriveHandle& operator=(const DriveHandle&) = delete;

    explicit operator bool() const { return handle_ != INVALID_HANDLE; }
    Handle get() const { return handle_; }

private:
    void close() {
        if (handle_ != INVALID_HANDLE && io_) io_->close_handle(handle_);
        handle_ = INVALID_HANDLE;
    }
    const DeviceLayer* io_ = nullptr;
    Handle handle_ = INVALID_HANDLE;
};

// The numbers from 0 to max_drives - 1 that open, ascending.
std::vector<int> enumerate_physical_drives(const DeviceLayer& io, int max_drives = MAX_DRIVES);

struct DriveDescriptor {
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    std::string bus;
    std::uint32_t bus_type = 0;
    bool operator==(const DriveDescriptor&) const = default;
};

// The bus name of a STORAGE_BUS_TYPE value; decimal digits for one the table lacks.
std::string bus_name(std::uint32_t bus_type);

// Decodes a reply of IOCTL_STORAGE_QUERY_PROPERTY (STORAGE_DEVICE_DESCRIPTOR).
DriveDescriptor parse_device_descriptor(std::span<const std::uint8_t, DESCRIPTOR_BUFFER_SIZE> buffer);
std::optional<DriveDescriptor> read_device_descriptor(const DeviceLayer& io, int index);

// {'vendor': 'ATA', ..., 'bus_type': 11}
std::string descriptor_text(const DriveDescriptor& d);

// Drive length in bytes (GET_LENGTH_INFORMATION); 0 is returned as 0.
std::optional<std::uint64_t> get_disk_capacity(const DeviceLayer& io, int index);

// Drive number to drive letters ("C:"), in the order PowerShell lists them;
// a later entry for the same number replaces the earlier one in its place.
struct DriveLetterMap {
    std::vector<std::pair<long long, std::vector<std::string>>> entries;

    const std::vector<std::string>* find(long long index) const;
    void set(long long index, std::vector<std::string> letters);
    bool operator==(const DriveLetterMap&) const = default;
};

// {0: ['C:', 'D:'], 1: []}
std::string letter_map_text(const DriveLetterMap& map);

extern const char* const DRIVE_LETTERS_SCRIPT;

// Reads what PowerShell printed; stops at the first element it cannot take
// and keeps what it has.
DriveLetterMap parse_drive_letters(const std::string& output);
// PowerShell as the reader starts it: on Windows by its path in the system
// folder, never through the search path.
std::string powershell_program();
// Runs PowerShell with CIM through the layer (30 s limit, no console window).
DriveLetterMap get_drive_letters_map(const DeviceLayer& io);
// The system's map on Windows; an empty map elsewhere, without starting anything.
DriveLetterMap get_drive_letters_map();

}  // namespace kelvane::winsmart
