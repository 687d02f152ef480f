/*
 * Opens physical drives through a DeviceLayer and reads from them: which numbers open, identity
 * from the storage device descriptor, length in bytes, and the drive letters of each drive's
 * partitions via a PowerShell CIM query. Each reader opens its own DriveHandle, which closes when
 * the reader returns, and reports a failed open or request as an empty result. Binary replies are
 * read with _le, and descriptor strings are located through offsets stored inside the reply
 * itself.
 */
#include "winsmart/drive.hpp"

#include "core/json_text.hpp"
#include "core/text.hpp"
#include "winsmart/drive_detail.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kelvane::winsmart {

namespace {

// STORAGE_PROPERTY_QUERY: AdditionalParameters is one byte, padded to 12.
struct StoragePropertyQuery {
    std::uint32_t PropertyId;
    std::uint32_t QueryType;
    // Four bytes rather than one, so the struct reaches its 12-byte size without relying on
    // implicit padding.
    std::uint8_t AdditionalParameters[4];
};
static_assert(sizeof(StoragePropertyQuery) == 12);

// STORAGE_DEVICE_DESCRIPTOR offsets.
constexpr std::size_t VENDOR_ID_OFFSET = 12;
constexpr std::size_t PRODUCT_ID_OFFSET = 16;
constexpr std::size_t PRODUCT_REVISION_OFFSET = 20;
constexpr std::size_t SERIAL_NUMBER_OFFSET = 24;
constexpr std::size_t BUS_TYPE_OFFSET = 28;

// Tried in this order; access 0 opens the device only for queries, which is enough for property
// requests.
constexpr std::uint32_t ACCESS_LEVELS[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_READ, 0};

// White space of a Latin-1 text, as stripped at both ends.
bool latin1_space(std::uint8_t b) {
    // The bytes treated as white space: 0x09–0x0D, 0x1C–0x1F, space, 0x85 and 0xA0.
    return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F) || b == 0x20 || b == 0x85 || b == 0xA0;
}

// The field holds a 4-byte offset to a NUL-terminated string, and offset 0 means absent. Each byte
// is taken as a Latin-1 code point and encoded as UTF-8. For example, "  ATA \0" at offset 100
// gives "ATA", and a byte 0xE9 becomes the two bytes C3 A9.
std::string descriptor_string(std::span<const std::uint8_t, DESCRIPTOR_BUFFER_SIZE> buf, std::size_t field) {
    const auto offset = static_cast<std::size_t>(_le(buf, field, 4));
    if (offset == 0 || offset >= buf.size()) return {};
    std::size_t end = offset;
    while (end < buf.size() && buf[end] != 0) ++end;
    std::size_t begin = offset;
    while (begin < end && latin1_space(buf[begin])) ++begin;
    while (end > begin && latin1_space(buf[end - 1])) --end;
    std::string out;
    for (std::size_t i = begin; i < end; ++i) out += utf8_encode(static_cast<char32_t>(buf[i]));
    return out;
}

}  // namespace

// Bytes are folded from the highest index down, so bytes 34 12 at offset 0 with length 2 give
// 0x1234.
unsigned __int128 _le(std::span<const std::uint8_t> buffer, std::size_t offset, std::size_t length) {
    // Comparing size - offset with length cannot overflow the way offset + length could.
    if (length == 0 || length > 16 || offset > buffer.size() || buffer.size() - offset < length)
        throw std::out_of_range("_le: " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                                " outside a buffer of " + std::to_string(buffer.size()));
    unsigned __int128 v = 0;
    for (std::size_t i = length; i-- > 0;) v = (v << 8) | buffer[offset + i];
    return v;
}

std::string drive_path(int index) { return "\\\\.\\PhysicalDrive" + std::to_string(index); }

// Returns the first handle an access level yields, sharing read and write so that other holders of
// the drive do not block the open. If all levels fail, the handle is empty and the last error is
// that of the access-0 attempt.
DriveHandle _open_drive(const DeviceLayer& io, int index) {
    const std::string path = drive_path(index);
    for (const std::uint32_t access : ACCESS_LEVELS) {
        const Handle h = io.create_file(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
        if (h != INVALID_HANDLE) return DriveHandle(&io, h);
    }
    return {};
}

// Probes every number below max_drives without stopping at gaps, so drives 0 and 2 are both found
// when 1 is missing.
std::vector<int> enumerate_physical_drives(const DeviceLayer& io, int max_drives) {
    std::vector<int> found;
    for (int n = 0; n < max_drives; ++n)
        if (_open_drive(io, n)) found.push_back(n);  // the handle closes at the end of the statement
    return found;
}

std::string bus_name(std::uint32_t bus_type) {
    switch (bus_type) {
        case 1: return "SCSI";
        case 2: return "ATAPI";
        case 3: return "ATA";
        case 4: return "1394";
        case 5: return "SSA";
        case 6: return "Fibre";
        case 7: return "USB";
        case 8: return "RAID";
        case 9: return "iSCSI";
        case 10: return "SAS";
        case 11: return "SATA";
        case 12: return "SD";
        case 13: return "MMC";
        case 17: return "NVMe";
        // Values absent from the table, such as 14, come back as decimal digits ("14").
        default: return std::to_string(bus_type);
    }
}

DriveDescriptor parse_device_descriptor(std::span<const std::uint8_t, DESCRIPTOR_BUFFER_SIZE> buffer) {
    DriveDescriptor d;
    d.vendor = descriptor_string(buffer, VENDOR_ID_OFFSET);
    d.product = descriptor_string(buffer, PRODUCT_ID_OFFSET);
    d.revision = descriptor_string(buffer, PRODUCT_REVISION_OFFSET);
    d.serial = descriptor_string(buffer, SERIAL_NUMBER_OFFSET);
    // The bus type sits directly at byte 28; only the strings are reached through offsets.
    d.bus_type = static_cast<std::uint32_t>(_le(buffer, BUS_TYPE_OFFSET, 4));
    d.bus = bus_name(d.bus_type);
    return d;
}

std::optional<DriveDescriptor> read_device_descriptor(const DeviceLayer& io, int index) {
    DriveHandle h = _open_drive(io, index);
    if (!h) return std::nullopt;
    StoragePropertyQuery query{StorageDeviceProperty, PropertyStandardQuery, {0, 0, 0, 0}};
    // The buffer is zeroed, so bytes a short reply leaves unwritten read as offset 0 (empty
    // strings) and bus type 0.
    std::array<std::uint8_t, DESCRIPTOR_BUFFER_SIZE> buffer{};
    std::uint32_t returned = 0;
    // `returned` is not checked; the whole buffer is parsed as it stands.
    if (!io.device_io_control(h.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(),
                              static_cast<std::uint32_t>(buffer.size()), &returned))
        return std::nullopt;
    return parse_device_descriptor(buffer);
}

std::string descriptor_text(const DriveDescriptor& d) {
    return "{'vendor': " + quote_text(d.vendor) + ", 'product': " + quote_text(d.product) +
           ", 'revision': " + quote_text(d.revision) + ", 'serial': " + quote_text(d.serial) +
           ", 'bus': " + quote_text(d.bus) + ", 'bus_type': " + std::to_string(d.bus_type) + "}";
}

std::optional<std::uint64_t> get_disk_capacity(const DeviceLayer& io, int index) {
    DriveHandle h = _open_drive(io, index);
    if (!h) return std::nullopt;
    // GET_LENGTH_INFORMATION is a single 64-bit length.
    std::array<std::uint8_t, 8> buffer{};  // GET_LENGTH_INFORMATION
    std::uint32_t returned = 0;
    if (!io.device_io_control(h.get(), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, buffer.data(),
                              static_cast<std::uint32_t>(buffer.size()), &returned))
        return std::nullopt;
    return static_cast<std::uint64_t>(_le(buffer, 0, 8));
}

// ---- drive letters -------------------------------------------------------------

const char* const DRIVE_LETTERS_SCRIPT =
    "Get-CimInstance Win32_DiskDrive | ForEach-Object { $d=$_; $parts=Get-CimAssociatedInstance -InputObject $_ "
    "-ResultClassName Win32_DiskPartition; $letters=@(); foreach($p in $parts){ $ld=Get-CimAssociatedInstance "
    "-InputObject $p -ResultClassName Win32_LogicalDisk; foreach($l in $ld){ $letters+=$l.DeviceID } }; "
    "[PSCustomObject]@{Index=$d.Index; Letters=$letters} } | ConvertTo-Json -Compress";

// A linear scan in insertion order; returns null for a number that was never set.
const std::vector<std::string>* DriveLetterMap::find(long long index) const {
    for (const auto& [n, letters] : entries)
        if (n == index) return &letters;
    return nullptr;
}

// A repeated number overwrites in place, so set(1,a), set(0,b), set(1,c) gives [(1,c), (0,b)].
void DriveLetterMap::set(long long index, std::vector<std::string> letters) {
    for (auto& [n, old] : entries) {
        if (n == index) {
            old = std::move(letters);
            return;
        }
    }
    entries.emplace_back(index, std::move(letters));
}

std::string letter_map_text(const DriveLetterMap& map) {
    std::string out = "{";
    for (size_t i = 0; i < map.entries.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(map.entries[i].first) + ": " + quote_list(map.entries[i].second);
    }
    // An empty map prints as "{}".
    return out + "}";
}

namespace {

// Index as a whole number: a JSON integer, a float without a fraction, or a
// text holding a whole number.
std::optional<long long> whole_index(const json& v) {
    if (auto i = json_to_i64(v)) return *i;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // A float is accepted only when it is finite, has no fraction and is below 9e18 in
        // magnitude, so the cast stays within long long: 2.0 gives 2, while 2.5 is rejected.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
        return std::nullopt;
    }
    long long n = 0;
    if (v.is_string() && parse_whole_number(v.get<std::string>(), n)) return n;
    return std::nullopt;
}

// Letters: nothing, one text, or a list of texts.
std::optional<std::vector<std::string>> letter_list(const json& v) {
    // Any value `truthy` rejects counts as no letters. Items in a list that are not strings are
    // turned into text with value_text.
    if (!truthy(v)) return std::vector<std::string>{};
    if (v.is_string()) return std::vector<std::string>{v.get<std::string>()};
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v) out.push_back(item.is_string() ? item.get<std::string>() : value_text(item));
    return out;
}

}  // namespace

DriveLetterMap parse_drive_letters(const std::string& output) {
    DriveLetterMap map;
    std::string text = trim(output);
    // Empty output parses as an empty array, and output that is not JSON gives an empty map.
    if (text.empty()) text = "[]";
    const auto doc = json_try_parse(text);
    if (!doc) return map;
    json items = *doc;
    // ConvertTo-Json prints a lone object rather than an array when there is one disk, so the
    // object is wrapped.
    if (items.is_object()) items = json::array({items});
    if (!items.is_array()) return map;
    for (const auto& item : items) {
        // The first item that is not an object stops the loop, and entries already read are kept.
        if (!item.is_object()) break;
        const json& index = jget(item, "Index");
        // An item with a null Index is skipped rather than ending the loop.
        if (index.is_null()) continue;
        const auto n = whole_index(index);
        const auto letters = letter_list(jget(item, "Letters"));
        // A bad Index or Letters also stops the loop. For example,
        // [{"Index":0,"Letters":["C:"]},{"Index":"x"}] gives {0: ['C:']}.
        if (!n || !letters) break;
        map.set(*n, *letters);
    }
    return map;
}

std::string powershell_program() {
    // By its place in the system folder: the service must not run the first
    // powershell.exe some folder on the search path offers.
    if constexpr (platform::is_windows)
        return platform::path_text(platform::system_dir() / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    // Off Windows the bare name is returned.
    return "powershell";
}

DriveLetterMap get_drive_letters_map(const DeviceLayer& io) {
    platform::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    options.no_console = true;
    options.capture = true;
    // The whole script travels as the single -Command argument.
    const auto r = io.run_process({powershell_program(), "-NoProfile", "-Command", DRIVE_LETTERS_SCRIPT}, options);
    // Only a normal exit gets parsed, whatever its exit code; a timeout or a missing program gives
    // an empty map.
    if (r.status != platform::ProcessStatus::Exited) return {};
    return parse_drive_letters(r.out);
}

DriveLetterMap get_drive_letters_map() {
    // Off Windows the empty map comes back without building or touching the system layer.
    if constexpr (!platform::is_windows) return {};
    return get_drive_letters_map(system_device_layer());
}

}  // namespace kelvane::winsmart
