// The disk history: after every pass one compact sample per disk, kept in
// history.jsonl in the data directory (one JSON object per line) so the
// monitor's console, the reports and the windows can draw trends. The file
// only grows by whole appended lines; thinning, about once a day, streams it
// into its replacement. Neither reads the whole file into memory.
#pragma once

#include "core/json_doc.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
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
    std::optional<long long> error_log_count;                      // ATA error log entries (the record's, while kept)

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

// A line longer than this is no sample any writer makes: readers pass over it.
inline constexpr std::size_t HISTORY_LINE_MAX = 64u << 10;
// An append reads at most this much of the file's end (the samples of the
// current hour), whatever the file's size.
inline constexpr std::size_t HISTORY_TAIL_BYTES = 256u << 10;
// How often an append streams the file through its bounds (seconds).
inline constexpr long long HISTORY_THIN_EVERY = 86400;

// Every line of the history file in file order (line break and nothing else
// removed), read through a fixed buffer, lines beyond HISTORY_LINE_MAX passed
// over. False when the file cannot be opened; *why is empty when it does not
// exist and says what was refused otherwise (a link, a FIFO, a device).
bool for_each_history_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& each,
                           std::string* why);

// The samples of the history file from `since` on, in file order, read line
// by line: memory holds what is kept, not the file. Empty when absent;
// refused (a link, a special file) with a WARNING.
std::vector<HistorySample> read_history(long long since = std::numeric_limits<long long>::min());
std::vector<HistorySample> read_history(const std::filesystem::path& path,
                                        long long since = std::numeric_limits<long long>::min());

// The samples of one disk (by disk key) from `since` on, oldest first.
std::vector<HistorySample> disk_history(const std::vector<HistorySample>& all, std::string_view disk, long long since);

// The disk keys of the history, in order of first appearance.
std::vector<std::string> history_disks(const std::vector<HistorySample>& all);

// The samples that survive the bounds at time `now`, in time order: the
// first sample of each disk in each hour (younger than dense_seconds) or day
// (older), none older than keep_seconds. Pure.
std::vector<HistorySample> thin_history(const std::vector<HistorySample>& all, long long now,
                                        const HistoryBounds& bounds = {});

// A clock this far past the file's newest sample is not trusted to age the
// samples (a wrong RTC, a mistaken time step, or a long stop): the thinning
// measures ages from that sample instead, so it never drops data for it.
inline constexpr long long HISTORY_CLOCK_GAP = 2 * 86400;

// The time a thinning measures ages from: `now`, or the newest sample of
// the file when the clock is more than HISTORY_CLOCK_GAP past it. A clock
// behind the samples is taken as it is (a sample from its future is young).
long long history_age_reference(long long now, std::optional<long long> newest);

// Appends the samples as whole lines without reading the file: only its
// first line (the thinning mark) and its last HISTORY_TAIL_BYTES (a disk
// already sampled in this hour gets no second sample), starting a new line
// first when the file does not end with one (a torn line from a crash stays
// a lone broken line). About once a day (HISTORY_THIN_EVERY after the mark
// in the first line, or at once for a file without one) the file is thinned
// instead by thin_history_file. A pass's memory is the same whatever the
// file's size. Shared file mode, like smart_data.json. False with a
// message on failure; earlier samples are never damaged.
bool append_history(const std::filesystem::path& path, const std::vector<HistorySample>& samples, long long now,
                    std::string* error, const HistoryBounds& bounds = {});

// Bytes read from history files by this process so far (what a step costs).
std::uintmax_t history_bytes_read();

// Streams the file through the bounds into its replacement, line by line,
// with `fresh` after its lines: the first sample of each disk in each
// bucket in file order is kept (for a file in time order, as thin_history
// keeps), broken lines are dropped, and the first line marks the time of
// the thinning ({"thinned": now}, which no reader takes for a sample).
bool thin_history_file(const std::filesystem::path& path, const std::vector<HistorySample>& fresh, long long now,
                       std::string* error, const HistoryBounds& bounds = {});

// The temporaries a write that was killed halfway left beside the files only
// the monitor writes (".history.jsonl.tmp-…", likewise for state.json and
// smart_data.json): removed when older than `min_age_seconds`, so a write
// still under way in another process keeps its own. Regular files only;
// returns the names removed.
std::vector<std::string> remove_stale_temporaries(const std::filesystem::path& dir,
                                                  const std::vector<std::string>& own_files, long long min_age_seconds);

}  // namespace kelvane
