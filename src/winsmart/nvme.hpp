// The NVMe SMART / Health Information log page (log 02h, 512 bytes) read
// through the Windows storage stack: method 1 asks the storage driver with a
// protocol-specific property query, method 2 sends a raw Get Log Page
// through IOCTL_STORAGE_PROTOCOL_COMMAND. Both give no record on any
// failure; with a diagnostic sink they add one line per outcome.
#pragma once

#include "winsmart/drive.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvane::winsmart {

inline constexpr std::uint32_t IOCTL_STORAGE_PROTOCOL_COMMAND = 0x2DD3C0;
inline constexpr std::uint32_t StorageDeviceProtocolSpecificProperty = 50;
inline constexpr std::uint32_t ProtocolTypeNvme = 3;
inline constexpr std::uint32_t NVMeDataTypeLogPage = 2;
inline constexpr std::uint32_t NVME_LOG_PAGE_HEALTH_INFO = 0x02;
inline constexpr std::uint32_t NVME_ADMIN_COMMAND_GET_LOG_PAGE = 0x02;
inline constexpr std::uint32_t STORAGE_PROTOCOL_STRUCTURE_VERSION = 0x1;
inline constexpr std::uint32_t STORAGE_PROTOCOL_COMMAND_LENGTH_NVME = 0x40;
inline constexpr std::uint32_t STORAGE_PROTOCOL_COMMAND_FLAG_ADAPTER_REQUEST = 0x80000000;
inline constexpr std::uint32_t STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND = 0x01;

inline constexpr std::size_t NVME_LOG_PAGE_SIZE = 512;
inline constexpr std::size_t METHOD1_BUFFER_SIZE = 48 + NVME_LOG_PAGE_SIZE;       // 560
inline constexpr std::size_t METHOD1_PAGE_OFFSET = 48;
inline constexpr std::size_t METHOD2_BUFFER_SIZE = 80 + 64 + NVME_LOG_PAGE_SIZE;  // 656
inline constexpr std::size_t METHOD2_PAGE_OFFSET = 144;

using u128 = unsigned __int128;

struct NvmeHealth {
    std::uint32_t critical_warning = 0;
    std::optional<int> temperature;  // °C: kelvin - 273; none when the field is 0
    std::uint32_t available_spare = 0;
    std::uint32_t available_spare_threshold = 0;
    std::uint32_t percentage_used = 0;
    u128 data_units_read = 0;
    u128 data_units_written = 0;
    u128 power_cycles = 0;
    u128 power_on_hours = 0;
    u128 unsafe_shutdowns = 0;
    u128 media_errors = 0;
    u128 num_err_log_entries = 0;
    bool operator==(const NvmeHealth&) const = default;
};

using LogPage = std::span<const std::uint8_t, NVME_LOG_PAGE_SIZE>;

// A driver that accepts the request but holds the data back leaves the
// zero-filled buffer as it was: bytes 0 to 63 all zero.
bool log_page_is_empty(LogPage page);
NvmeHealth decode_nvme_health(LogPage page);

// The request buffers as they go to the driver.
std::array<std::uint8_t, METHOD1_BUFFER_SIZE> method1_request();
std::array<std::uint8_t, METHOD2_BUFFER_SIZE> method2_request();

using DiagLines = std::vector<std::string>;

// Method 1 (IOCTL_STORAGE_QUERY_PROPERTY, StorageDeviceProtocolSpecificProperty).
std::optional<NvmeHealth> read_nvme_health(const DeviceLayer& io, int index, DiagLines* diag = nullptr);
// Method 2 (IOCTL_STORAGE_PROTOCOL_COMMAND with an NVMe Get Log Page).
std::optional<NvmeHealth> read_nvme_health_passthrough(const DeviceLayer& io, int index, DiagLines* diag = nullptr);

}  // namespace kelvane::winsmart
