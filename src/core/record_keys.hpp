// The keys of the records two programs exchange, named once: the disk
// records of smart_data.json with their attribute rows (`key::`), and the
// records of state.json with their summaries (`state_key::`), written by the
// monitor and read by the windows. Every producer and reader spells them
// through these, so a misspelt key does not compile. Storage stays an
// ordered JSON document.
#pragma once

#include <string_view>

namespace kelvane::key {

inline constexpr std::string_view DEVICE = "device";
inline constexpr std::string_view MODEL = "model";
inline constexpr std::string_view SERIAL = "serial";
inline constexpr std::string_view FIRMWARE = "firmware";
inline constexpr std::string_view CAPACITY = "capacity";
inline constexpr std::string_view DISK_TYPE = "disk_type";
inline constexpr std::string_view TEMPERATURE = "temperature";
inline constexpr std::string_view POWER_HOURS = "power_hours";
inline constexpr std::string_view POWER_STR = "power_str";
inline constexpr std::string_view POWER_CYCLES = "power_cycles";
inline constexpr std::string_view SMART_PASSED = "smart_passed";
inline constexpr std::string_view ATTRIBUTES = "attributes";
inline constexpr std::string_view LETTERS = "letters";
inline constexpr std::string_view HEALTH_RAW = "health_raw";
inline constexpr std::string_view HEALTH_PERCENT = "health_percent";
inline constexpr std::string_view HEALTH_STATUS = "health_status";
inline constexpr std::string_view PHYS_INDEX = "phys_index";
inline constexpr std::string_view BUS = "bus";
// Only while a self-test or error-log switch is on (extras): the newest
// completed self-test (an object; {} when the log holds none; null for a
// disk read without smartctl) and the ATA error log's count.
inline constexpr std::string_view SELF_TEST = "self_test";
inline constexpr std::string_view ERROR_LOG_COUNT = "error_log_count";

// An attribute row.
inline constexpr std::string_view ROW_ID = "id";
inline constexpr std::string_view ROW_NAME = "name";
inline constexpr std::string_view ROW_VALUE = "value";
inline constexpr std::string_view ROW_WORST = "worst";
inline constexpr std::string_view ROW_THRESH = "thresh";
inline constexpr std::string_view ROW_RAW = "raw";
// smartctl's word for a failed ATA attribute ("FAILING_NOW", "In_the_past");
// only on a row that has one.
inline constexpr std::string_view ROW_WHEN_FAILED = "when_failed";

}  // namespace kelvane::key

namespace kelvane::state_key {

// A state record: a disk's (under its serial, model or device; "cdi_" before
// the key of a CrystalDiskInfo record) or a drive's free space ("space_" and
// the letter).
inline constexpr std::string_view CDI_PREFIX = "cdi_";
inline constexpr std::string_view SPACE_PREFIX = "space_";
// The record in which the missing-disk alert keeps the disks it knows; not a disk.
inline constexpr std::string_view KNOWN_DISKS = "known_disks";
// The monitor's record of the scanned names that were read once without the
// standby check and gave no disk record ("devices": a list); not a disk.
inline constexpr std::string_view SILENT_DISKS = "silent_disks";
inline constexpr std::string_view PROBLEMS = "problems";          // the problem texts now
inline constexpr std::string_view LAST_CHECK = "last_check";      // UTC, ISO 8601
inline constexpr std::string_view SUMMARY = "summary";            // what the pass read, below
inline constexpr std::string_view LOW = "low";                    // a free-space record: below the limit
// How the problem text of a disk no source read now begins: gone from the
// system, or still listed but not answering.
inline constexpr std::string_view MISSING_PREFIX = "Dysk zniknal: ";
inline constexpr std::string_view SILENT_PREFIX = "Dysk nie odpowiada: ";
// The monitor's own memory, which the windows do not read.
inline constexpr std::string_view DEVICE = "device";              // the disk a shared key belongs to
inline constexpr std::string_view MAILED = "mailed";              // problem text to the time it was mailed
inline constexpr std::string_view STANDBY_SKIPS = "standby_skips";
inline constexpr std::string_view SELF_TEST = "self_test";        // the self-tests started, below
inline constexpr std::string_view SELF_TEST_SHORT = "short";
inline constexpr std::string_view SELF_TEST_LONG = "long";
inline constexpr std::string_view SELF_TEST_REFUSED = "refused";
inline constexpr std::string_view SELF_TEST_HOURS = "hours";      // power-on hours at each start
inline constexpr std::string_view SELF_TEST_RETRIED = "retried";  // the kind restarted once after an interruption
// The installed smartctl cannot start this disk's self-tests (true).
inline constexpr std::string_view SELF_TEST_UNAVAILABLE = "unavailable";
inline constexpr std::string_view SEEN = "seen";                  // a known disk: last read
// The record of the problem mail that the server has not accepted yet: the
// texts it waits to carry (each under its state record) and why it waits.
// Written once a send first fails; not a disk.
inline constexpr std::string_view MAIL_OUTBOX = "mail_outbox";
inline constexpr std::string_view WAITING = "waiting";            // [{key, text}], oldest first
inline constexpr std::string_view WAITING_KEY = "key";
inline constexpr std::string_view WAITING_TEXT = "text";
inline constexpr std::string_view MAIL_ERROR = "error";           // the last failure's text
inline constexpr std::string_view MAIL_PERMANENT = "permanent";   // that failure would repeat (5xx, login, certificate)
inline constexpr std::string_view WAITING_SINCE = "since";        // UTC, ISO 8601: the first failed send of what waits
inline constexpr std::string_view ATTEMPTS = "attempts";          // failed sends of what waits
inline constexpr std::string_view FAILED_SENDS = "failed_sends";  // failed problem sends ever

// A disk record's summary.
inline constexpr std::string_view MODEL = "model";
inline constexpr std::string_view SERIAL = "serial";
inline constexpr std::string_view SMART_PASSED = "smart_passed";
inline constexpr std::string_view TEMPERATURE_C = "temperature_c";
inline constexpr std::string_view REALLOCATED_SECTORS = "reallocated_sectors";
inline constexpr std::string_view PENDING_SECTORS = "pending_sectors";
inline constexpr std::string_view UNCORRECTABLE_SECTORS = "uncorrectable_sectors";
inline constexpr std::string_view SSD_LIFE_VALUE = "ssd_life_value";
inline constexpr std::string_view NVME_PERCENTAGE_USED = "nvme_percentage_used";
inline constexpr std::string_view NVME_MEDIA_ERRORS = "nvme_media_errors";
inline constexpr std::string_view NVME_CRITICAL_WARNING = "nvme_critical_warning";

}  // namespace kelvane::state_key
