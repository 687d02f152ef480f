#include "winsmart/drive_detail.hpp"
#include "winsmart/nvme.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

namespace kelvane::winsmart {

static_assert(std::endian::native == std::endian::little, "the request layouts are little-endian");

namespace {

// STORAGE_PROPERTY_QUERY whose AdditionalParameters hold a
// STORAGE_PROTOCOL_SPECIFIC_DATA; the log page follows at byte 48.
struct ProtocolSpecificQuery {
    std::uint32_t PropertyId;
    std::uint32_t QueryType;
    std::uint32_t ProtocolType;
    std::uint32_t DataType;
    std::uint32_t ProtocolDataRequestValue;
    std::uint32_t ProtocolDataRequestSubValue;
    std::uint32_t ProtocolDataOffset;
    std::uint32_t ProtocolDataLength;
    std::uint32_t FixedProtocolReturnData;
    std::uint32_t ProtocolDataRequestSubValue2;
    std::uint32_t ProtocolDataRequestSubValue3;
    std::uint32_t ProtocolDataRequestSubValue4;
};
static_assert(sizeof(ProtocolSpecificQuery) == METHOD1_PAGE_OFFSET);
constexpr std::uint32_t PROTOCOL_SPECIFIC_DATA_SIZE = 40;

// STORAGE_PROTOCOL_COMMAND up to its Command area, then the NVMe submission
// queue entry; the data area follows at byte 144.
struct ProtocolCommand {
    std::uint32_t Version;
    std::uint32_t Length;
    std::uint32_t ProtocolType;
    std::uint32_t Flags;
    std::uint32_t ReturnStatus;
    std::uint32_t ErrorCode;
    std::uint32_t CommandLength;
    std::uint32_t ErrorInfoLength;
    std::uint32_t DataToDeviceTransferLength;
    std::uint32_t DataFromDeviceTransferLength;
    std::uint32_t TimeOutValue;
    std::uint32_t ErrorInfoOffset;
    std::uint32_t DataToDeviceBufferOffset;
    std::uint32_t DataFromDeviceBufferOffset;
    std::uint32_t CommandSpecific;
    std::uint32_t Reserved0;
    std::uint32_t FixedProtocolReturnData;
    std::uint32_t Reserved1[3];
    std::uint32_t Command[16];  // CDW0, NSID, CDW2 .. CDW15
};
static_assert(sizeof(ProtocolCommand) == METHOD2_PAGE_OFFSET);
static_assert(offsetof(ProtocolCommand, Command) == 80);
constexpr std::uint32_t PROTOCOL_COMMAND_SDK_SIZE = 84;  // as the SDK declares it, Command[1] and padding

// Get Log Page for 128 dwords (number of dwords minus one in bits 16-31).
constexpr std::uint32_t GET_LOG_PAGE_CDW10 = ((NVME_LOG_PAGE_SIZE / 4 - 1) << 16) | NVME_LOG_PAGE_HEALTH_INFO;
static_assert(GET_LOG_PAGE_CDW10 == 0x007F0002);

std::string prefix(int index) { return "  PhysicalDrive" + std::to_string(index) + ": "; }

void say(DiagLines* diag, std::string line) {
    if (diag) diag->push_back(std::move(line));
}

LogPage page_at(const std::uint8_t* buffer, std::size_t offset) { return LogPage(buffer + offset, NVME_LOG_PAGE_SIZE); }

}  // namespace

bool log_page_is_empty(LogPage page) {
    return std::all_of(page.begin(), page.begin() + 64, [](std::uint8_t b) { return b == 0; });
}

NvmeHealth decode_nvme_health(LogPage page) {
    NvmeHealth h;
    h.critical_warning = static_cast<std::uint32_t>(_le(page, 0, 1));
    const auto kelvin = static_cast<int>(_le(page, 1, 2));
    if (kelvin != 0) h.temperature = kelvin - 273;
    h.available_spare = static_cast<std::uint32_t>(_le(page, 3, 1));
    h.available_spare_threshold = static_cast<std::uint32_t>(_le(page, 4, 1));
    h.percentage_used = static_cast<std::uint32_t>(_le(page, 5, 1));
    h.data_units_read = _le(page, 32, 16);
    h.data_units_written = _le(page, 48, 16);
    h.power_cycles = _le(page, 112, 16);
    h.power_on_hours = _le(page, 128, 16);
    h.unsafe_shutdowns = _le(page, 144, 16);
    h.media_errors = _le(page, 160, 16);
    h.num_err_log_entries = _le(page, 176, 16);
    return h;
}

std::array<std::uint8_t, METHOD1_BUFFER_SIZE> method1_request() {
    ProtocolSpecificQuery q{};
    q.PropertyId = StorageDeviceProtocolSpecificProperty;
    q.QueryType = PropertyStandardQuery;
    q.ProtocolType = ProtocolTypeNvme;
    q.DataType = NVMeDataTypeLogPage;
    q.ProtocolDataRequestValue = NVME_LOG_PAGE_HEALTH_INFO;
    q.ProtocolDataRequestSubValue = 0;
    q.ProtocolDataOffset = PROTOCOL_SPECIFIC_DATA_SIZE;  // the page follows the structure directly
    q.ProtocolDataLength = NVME_LOG_PAGE_SIZE;
    std::array<std::uint8_t, METHOD1_BUFFER_SIZE> buffer{};
    std::memcpy(buffer.data(), &q, sizeof q);
    return buffer;
}

std::array<std::uint8_t, METHOD2_BUFFER_SIZE> method2_request() {
    ProtocolCommand c{};
    c.Version = STORAGE_PROTOCOL_STRUCTURE_VERSION;
    c.Length = PROTOCOL_COMMAND_SDK_SIZE;
    c.ProtocolType = ProtocolTypeNvme;
    // Get Log Page is an admin command, addressed to the controller rather
    // than to a namespace. Drivers that pass NVMe commands through route
    // them by these two fields, and the documented form of an admin command
    // sets both (adapter request, NVMe admin command); with 0 such a driver
    // takes it for an I/O command on the device and refuses it.
    c.Flags = STORAGE_PROTOCOL_COMMAND_FLAG_ADAPTER_REQUEST;
    c.CommandSpecific = STORAGE_PROTOCOL_SPECIFIC_NVME_ADMIN_COMMAND;
    c.CommandLength = STORAGE_PROTOCOL_COMMAND_LENGTH_NVME;
    c.ErrorInfoLength = 0;
    c.DataToDeviceTransferLength = 0;
    c.DataFromDeviceTransferLength = NVME_LOG_PAGE_SIZE;
    c.TimeOutValue = 30;
    c.ErrorInfoOffset = METHOD2_PAGE_OFFSET;
    c.DataToDeviceBufferOffset = METHOD2_PAGE_OFFSET;
    c.DataFromDeviceBufferOffset = METHOD2_PAGE_OFFSET;
    c.Command[0] = NVME_ADMIN_COMMAND_GET_LOG_PAGE;  // CDW0: opcode, no fused op, PRPs, command id 0
    c.Command[1] = 0xFFFFFFFF;                       // NSID: the controller-wide log
    c.Command[10] = GET_LOG_PAGE_CDW10;
    std::array<std::uint8_t, METHOD2_BUFFER_SIZE> buffer{};
    std::memcpy(buffer.data(), &c, sizeof c);
    return buffer;
}

std::optional<NvmeHealth> read_nvme_health(const DeviceLayer& io, int index, DiagLines* diag) {
    try {
        DriveHandle h = _open_drive(io, index);
        if (!h) {
            say(diag, prefix(index) + "nie mozna otworzyc, err=" + std::to_string(io.get_last_error()));
            return std::nullopt;
        }
        auto buffer = method1_request();
        std::uint32_t returned = 0;
        if (!io.device_io_control(h.get(), IOCTL_STORAGE_QUERY_PROPERTY, buffer.data(),
                                  static_cast<std::uint32_t>(buffer.size()), buffer.data(),
                                  static_cast<std::uint32_t>(buffer.size()), &returned)) {
            say(diag, prefix(index) + "DeviceIoControl STORAGE_PROTOCOL FAIL err=" + std::to_string(io.get_last_error()));
            return std::nullopt;
        }
        // The page is always at byte 48; the returned descriptor is not trusted for it.
        const LogPage page = page_at(buffer.data(), METHOD1_PAGE_OFFSET);
        if (log_page_is_empty(page)) {
            say(diag, prefix(index) + "log page pusty (RAID blokuje?), bytes_returned=" + std::to_string(returned));
            return std::nullopt;
        }
        say(diag, prefix(index) + "NVMe health OK!");
        return decode_nvme_health(page);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<NvmeHealth> read_nvme_health_passthrough(const DeviceLayer& io, int index, DiagLines* diag) {
    try {
        DriveHandle h = _open_drive(io, index);
        if (!h) return std::nullopt;
        auto buffer = method2_request();
        std::uint32_t returned = 0;
        if (!io.device_io_control(h.get(), IOCTL_STORAGE_PROTOCOL_COMMAND, buffer.data(),
                                  static_cast<std::uint32_t>(buffer.size()), buffer.data(),
                                  static_cast<std::uint32_t>(buffer.size()), &returned)) {
            say(diag, prefix(index) + "PASSTHROUGH FAIL err=" + std::to_string(io.get_last_error()));
            return std::nullopt;
        }
        const LogPage page = page_at(buffer.data(), METHOD2_PAGE_OFFSET);
        if (log_page_is_empty(page)) {
            say(diag, prefix(index) + "passthrough log pusty");
            return std::nullopt;
        }
        say(diag, prefix(index) + "PASSTHROUGH OK!");
        return decode_nvme_health(page);
    } catch (const std::exception& e) {
        say(diag, prefix(index) + "passthrough wyjatek " + e.what());
        return std::nullopt;
    }
}

}  // namespace kelvane::winsmart
