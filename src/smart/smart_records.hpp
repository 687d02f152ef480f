// Disk records built from smartctl: one DiskRecord per probed device that is
// not a memory-card reader, in scan order.
#pragma once

#include "core/json_doc.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kelvane::smart {

// A probe answer member of a type the record cannot be built from: it reads
// as absent, and the builder names it ("smart_status", "ata_smart_attributes.table[3].raw").
struct OddMember {
    std::string member;
    std::string type;  // the JSON type met, such as null or string
};

// The NVMe health log keys that become rows, with their row names, in row order.
struct NvmeRowLabel {
    const char* key;
    const char* name;
};
extern const NvmeRowLabel SMARTCTL_NVME_ROWS[11];

// A SCSI disk's rows, appended after the NVMe rows for each counter present:
// the top-level member, the dotted path inside it (empty: the member itself)
// and the row's name.
struct ScsiRowLabel {
    const char* member;
    const char* path;
    const char* name;
};
extern const ScsiRowLabel SMARTCTL_SCSI_ROWS[9];

// The record of one probe answer of the scanned device `device_name`; nothing
// for a card reader or an answer that is not a map. Pure: members of an
// unexpected type read as absent and are appended to `odd`.
std::optional<json> smartctl_record(const json& answer, const std::string& device_name,
                                    std::vector<OddMember>* odd = nullptr);

// "{h} h ({d} dni {r} godz)" for an integer of any length; empty text otherwise.
std::string power_text_of(const json& hours);

}  // namespace kelvane::smart
