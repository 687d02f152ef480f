// The disk history: after every pass one compact sample per disk, kept in
// history.jsonl in the data directory (one JSON object per line) so the
// monitor's console, the reports and the windows can draw trends. The file
// only grows by whole appended lines; thinning rewrites it in one piece.
#pragma once

#include "core/json_doc.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

inline constexpr std::string_view HISTORY_FILE = "history.jsonl";

// One compact sample of one disk after one pass; absent values stay empty.
struct HistorySample {
    long long time = 0;  // seconds since the epoch, UTC
    std::string disk;    // the disk key: trimmed serial, else model, else device
    std::string device, model, serial;
    std::optional<long long> temperature;                          // °C
    std::optional<long long> reallocated, pending, uncorrectable;  // raw sector counts (NVMe: media errors as uncorrectable)
    std::optional<long long> health_percent;                       // wear / health %, 100 = new
    std::optional<long long> power_hours;
    std::optional<unsigned long long> written_bytes;               // data written, bytes

    bool operator==(const HistorySample&) const = default;
};

// How long samples are kept and how densely.
struct HistoryBounds {
    long long dense_seconds = 30LL * 86400;    // younger samples: at most one per disk per hour
    long long dense_step = 3600;
    long long sparse_step = 86400;             // older: at most one per disk per day
    long long keep_seconds = 366LL * 86400;    // older still: dropped
};

// DATA_DIR/history.jsonl
std::filesystem::path history_path();

// The samples of one pass's disk records (smart_data.json), one per record
// with a disk key, in record order. Pure.
std::vector<HistorySample> samples_of_records(const json& records, long long time);

// One sample as its document (absent values left out), as its line (no line
// break) and back.
json history_sample_json(const HistorySample& s);
std::string history_line(const HistorySample& s);
std::optional<HistorySample> parse_history_line(std::string_view line);

// Every sample of a history text in file order. Tolerant: a broken, partial
// or unknown line is skipped, never fatal. Pure.
std::vector<HistorySample> parse_history(std::string_view text);

// The history file; empty when absent or unreadable.
std::vector<HistorySample> read_history();
std::vector<HistorySample> read_history(const std::filesystem::path& path);

// The samples of one disk (by disk key) from `since` on, oldest first.
std::vector<HistorySample> disk_history(const std::vector<HistorySample>& all, std::string_view disk, long long since);

// The disk keys of the history, in order of first appearance.
std::vector<std::string> history_disks(const std::vector<HistorySample>& all);

// The samples that survive the bounds at time `now`, in time order: the
// first sample of each disk in each hour (younger than dense_seconds) or day
// (older), none older than keep_seconds. Pure.
std::vector<HistorySample> thin_history(const std::vector<HistorySample>& all, long long now,
                                        const HistoryBounds& bounds = {});

// Appends the samples as whole lines, starting a new line first when the
// file does not end with one (a torn line from a crash stays a lone broken
// line). When the file holds samples the bounds would drop, it is thinned
// and replaced in one piece instead. Shared file mode, like smart_data.json.
// False with a message on failure; earlier samples are never damaged.
bool append_history(const std::filesystem::path& path, const std::vector<HistorySample>& samples, long long now,
                    std::string* error, const HistoryBounds& bounds = {});

}  // namespace kelvane
