// Disk records built from smartctl: one DiskRecord per probed device that is
// not a memory-card reader, in scan order.
#pragma once

#include "core/json_text.hpp"

#include <optional>
#include <stdexcept>
#include <string>

namespace kelvane::monitor {

// A probe answer member of a type the record cannot be built from. The whole
// build fails with it; the caller decides what that means.
struct RecordsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The NVMe health log keys that become rows, with their row names, in row order.
struct NvmeRowLabel {
    const char* key;
    const char* name;
};
extern const NvmeRowLabel SMARTCTL_NVME_ROWS[11];

// True when the answer's model name (else its SCSI product) names a memory-card reader.
bool _is_card_reader(const json& answer);

// The record of one probe answer of the scanned device `device_name`; nothing
// for a card reader. Pure: throws RecordsError on unexpected member types.
std::optional<json> smartctl_record(const json& answer, const std::string& device_name);

// "{h} h ({d} dni {r} godz)" for an integer of any length; empty text otherwise.
std::string power_text_of(const json& hours);

// Scans, probes every device and builds the records. Writes and logs nothing.
json _build_smart_smartctl(const json& config);

}  // namespace kelvane::monitor
