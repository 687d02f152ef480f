// What a smartctl answer says of the disk's self-test log and ATA error log,
// and the record members that carry it to the windows, the reports, the
// history and the metrics file. Pure, apart from asking smartctl for an
// NVMe self-test log that its -a left out.
#pragma once

#include "core/json_doc.hpp"

#include <optional>
#include <string>

namespace kelvane {
struct ExtrasSettings;
}

namespace kelvane::smart {

// The newest completed self-test of a probe answer: ATA's
// `ata_smart_self_test_log.standard.table[]` (newest first; entries aborted
// by the host, interrupted or still in progress are not completed; "Fatal or
// unknown error" is a completed failure) or NVMe's `nvme_self_test_log.table[]`
// (newest first; results that only say the test was aborted are not completed).
struct SelfTestResult {
    std::string type;                  // "Short offline", "Extended"
    std::string status;                // smartctl's text of the outcome
    bool passed = true;
    bool extended = false;             // an extended (long) test
    std::optional<long long> lba;      // first failing LBA, when given
    std::optional<long long> hours;    // power-on hours when it ended
};
std::optional<SelfTestResult> newest_self_test(const json& answer);

// The failed test that still stands, as smartd judges it: the newest failed
// completed test with no newer extended test completed without error. A newer
// short test passing clears nothing (it reads a sample of the disk).
std::optional<SelfTestResult> standing_self_test_failure(const json& answer);

// `ata_smart_error_log.summary.count` of an ATA answer.
std::optional<long long> ata_error_count(const json& answer);

// Whether the records carry the self-test members: any of the self-test
// and error-log switches is on.
bool self_test_members_on(const ExtrasSettings& on);

// The record member `self_test`: {type, status, passed, hours?, lba?} of the
// newest completed test, or {} when the answer holds none.
json self_test_member(const json& answer);

// Adds `self_test` and (ATA) `error_log_count` to a smartctl record.
void add_self_test_members(json& record, const json& answer);

}  // namespace kelvane::smart
