/*
 * Keeps the per-disk trend history as one JSON object per line: samples_of_records reduces each
 * SMART record to a HistorySample, history_line and parse_history_line convert it both ways, and
 * the readers stream the file through LineReader so memory stays bounded. append_history reads
 * only the head and the tail of the file, then either appends the new samples whose bucket is not
 * yet taken or, when the thinning mark is old or missing, rewrites the whole file through
 * thin_into, keeping the first sample per disk and hour (recent) or day (older). Every read adds
 * to one shared byte count.
 */
#include "core/history.hpp"

#include "core/disk_record.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <tuple>

namespace kelvane {

namespace {

// Line members, in the order a line carries them.
constexpr std::string_view TIME = "time", DISK = "disk", DEVICE = "device", MODEL = "model", SERIAL = "serial",
                           TEMPERATURE = "temperature", REALLOCATED = "reallocated", PENDING = "pending",
                           UNCORRECTABLE = "uncorrectable", HEALTH = "health_percent", POWER_HOURS = "power_hours",
                           WRITTEN = "written_bytes", ERROR_LOG = "error_log_count";

// The first whole number of a value: integers as they are, floats rounded,
// texts by their leading decimal digits ("12 (Min/Max 20/45)" reads 12).
std::optional<long long> leading_number(const json& v) {
    // Integers first; a float is rounded only when it fits long long (magnitude under 9.2e18), so
    // 36.6 reads 37 while infinity or NaN reads nothing.
    if (auto i = json_to_i64(v)) return i;
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9.2e18) return std::llround(d);
        return std::nullopt;
    }
    if (!v.is_string()) return std::nullopt;
    // Only the first blank-separated word counts, and only its leading digits: "45C" reads 45,
    // "-5" and "" read nothing, and a digit run parse_whole_number refuses reads nothing.
    const auto words = split_ws(v.get_ref<const std::string&>());
    if (words.empty()) return std::nullopt;
    std::string digits;
    for (char c : words.front()) {
        if (c < '0' || c > '9') break;
        digits += c;
    }
    long long n = 0;
    if (digits.empty() || !parse_whole_number(digits, n)) return std::nullopt;
    return n;
}

std::optional<unsigned __int128> unsigned_number(const json& v) {
    if (auto u = json_to_u128(v)) return u;
    // A negative leading number is not taken as unsigned.
    if (auto n = leading_number(v); n && *n >= 0) return static_cast<unsigned __int128>(*n);
    return std::nullopt;
}

// An attribute row's number: smartctl's are integers, CrystalDiskInfo's are
// hexadecimal texts ("C5"); the drive reader's NVMe rows have none.
std::optional<long long> row_id(const json& row) {
    const json& id = jget(row, key::ROW_ID);
    // Integer ids are taken as they are; texts are read as hexadecimal, "C5" being 12*16+5 = 197.
    if (auto i = json_to_i64(id)) return i;
    if (!id.is_string() || id.get_ref<const std::string&>().empty()) return std::nullopt;
    long long n = 0;
    for (char c : id.get_ref<const std::string&>()) {
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        // Any character outside 0-9, A-F and a-f refuses the id; once n passes 0xFFFF any further
        // digit refuses it too, keeping the value far below the long long range.
        if (d < 0 || n > 0xFFFF) return std::nullopt;
        n = n * 16 + d;
    }
    return n;
}

// NVMe rows carry no normalised value, and their numbers (CrystalDiskInfo
// counts them 01, 02, ...) are no ATA attribute numbers.
bool is_ata_row(const json& row) {
    const json& v = jget(row, key::ROW_VALUE);
    // A row is ATA only when its normalised value is present and not the empty text; by_id looks
    // at such rows alone.
    return !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty());
}

struct Rows {
    const json& attributes;

    const json* by_name(std::initializer_list<std::string_view> names) const {
        // nullptr when the attributes are no list or no row name is a text equal to one of
        // `names`.
        if (!attributes.is_array()) return nullptr;
        const json* found = nullptr;
        for (const json& row : attributes) {
            const json& n = jget(row, key::ROW_NAME);
            if (!n.is_string()) continue;
            for (auto name : names)
                if (n.get_ref<const std::string&>() == name) found = &row;  // later rows win, as the rules index them
        }
        return found;
    }
    const json* by_id(long long id) const {
        if (!attributes.is_array()) return nullptr;
        const json* found = nullptr;
        for (const json& row : attributes)
            if (row.is_object() && is_ata_row(row) && row_id(row) == id) found = &row;
        return found;
    }
    // The raw count of a sector counter: by name, else (no value or zero) by number.
    std::optional<long long> count(std::initializer_list<std::string_view> names, long long id) const {
        std::optional<long long> v;
        if (const json* row = by_name(names)) v = leading_number(jget(*row, key::ROW_RAW));
        // A count of 0 by name is looked up again by number: a row named otherwise with id 5 and
        // raw "8" gives 8; when the number finds nothing readable the name's 0 stands.
        if (!v || *v == 0)
            if (const json* row = by_id(id))
                if (auto n = leading_number(jget(*row, key::ROW_RAW))) v = n;
        return v;
    }
    std::optional<long long> raw(std::initializer_list<std::string_view> names) const {
        // No lookup by number: used for NVMe counters and wear rows, which have no ATA number.
        if (const json* row = by_name(names)) return leading_number(jget(*row, key::ROW_RAW));
        return std::nullopt;
    }
};

std::string text_of(const json& record, std::string_view k) {
    const json& v = jget(record, k);
    // Null becomes the empty text; other values are written out by value_text, so a numeric serial
    // still reads.
    return v.is_null() ? std::string() : value_text(v);
}

std::optional<unsigned long long> clamp_u64(unsigned __int128 v) {
    // Not clamped: a value beyond 64 bits gives nothing, and the member is then left out of the
    // line.
    if (v > static_cast<unsigned __int128>(~0ULL)) return std::nullopt;
    return static_cast<unsigned long long>(v);
}

// Names are tried in order; a row whose raw count would pass 64 bits once multiplied is passed
// over for the next name. 1000 data units give 512,000,000 bytes.
std::optional<unsigned long long> written_bytes_of(const Rows& rows) {
    // NVMe data units are thousands of 512-byte blocks.
    for (std::string_view name : {"Zapisane jednostki (x512KB)", "Zapisane jednostki (x512000B)", "Data Units Written"})
        if (const json* row = rows.by_name({name}))
            if (auto units = unsigned_number(jget(*row, key::ROW_RAW)))
                if (*units <= static_cast<unsigned __int128>(~0ULL) / 512000) return clamp_u64(*units * 512000);
    // The ATA counter counts 512-byte LBAs: 2,000,000 LBAs are 1,024,000,000 bytes; reached only
    // when no data-unit row gave a value.
    if (const json* row = rows.by_name({"Total_LBAs_Written"}))
        if (auto lbas = unsigned_number(jget(*row, key::ROW_RAW)))
            if (*lbas <= static_cast<unsigned __int128>(~0ULL) / 512) return clamp_u64(*lbas * 512);
    return std::nullopt;
}

// Order of sources: the record's own health percent, then NVMe percentage used (used 3 gives 97,
// used 120 gives 0), then the first ATA wear row found by name, whose normalised value decides
// even when it reads nothing.
std::optional<long long> health_of(const json& record, const Rows& rows) {
    // A health percent held as a text is passed over, even with leading digits; only a JSON number
    // is taken.
    if (auto h = leading_number(jget(record, key::HEALTH_PERCENT)); h && json_is_number(jget(record, key::HEALTH_PERCENT)))
        return h;
    // NVMe may count past 100 % used; no health is left below zero.
    if (auto used = rows.raw({"Zuzycie (%)", "Percentage Used"})) return std::max(0LL, 100 - *used);
    // ATA wear: the first wear attribute present decides, by its normalised value.
    for (std::string_view name : {"SSD_Life_Left", "Wear_Leveling_Count", "Media_Wearout_Indicator", "Percent_Lifetime_Remain"})
        if (const json* row = rows.by_name({name})) return leading_number(jget(*row, key::ROW_VALUE));
    return std::nullopt;
}

template <class T>
void put(json& line, std::string_view k, const std::optional<T>& v) {
    // An unknown value leaves its member out, so a reader tells unknown from zero by its absence.
    if (v) line[std::string(k)] = *v;
}

std::optional<long long> get_i64(const json& line, std::string_view k) {
    const json* v = jmember(line, k);
    if (!v) return std::nullopt;
    // A member json_to_i64 cannot read counts as absent.
    return json_to_i64(*v);
}

std::string get_text(const json& line, std::string_view k) {
    const json* v = jmember(line, k);
    // A member that is no text reads as the empty text.
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The bucket a sample falls in at `now`: its disk, and its hour (recent) or day.
// How old a sample is at `now`, saturated: a time read from the file may be any 64-bit number.
long long age_of(long long time, long long now) {
    long long age = 0;
    // An overflow means the two times lie near opposite ends of the range: a time far in the
    // future saturates to the minimum age, a time far in the past to the maximum.
    if (__builtin_sub_overflow(now, time, &age)) return time > now ? std::numeric_limits<long long>::min()
                                                                   : std::numeric_limits<long long>::max();
    return age;
}

std::tuple<std::string, bool, long long> bucket_of(const HistorySample& s, long long now, const HistoryBounds& b) {
    // Samples younger than dense_seconds are bucketed by dense_step, older ones by sparse_step;
    // the dense flag is part of the key, so bucket 5 of one grid never meets bucket 5 of the
    // other.
    const bool dense = age_of(s.time, now) < b.dense_seconds;
    const long long step = dense ? b.dense_step : b.sparse_step;
    // Floor division: t = -1 with step 3600 gives 0 - 1 = -1, so negative times fall in the bucket
    // before zero; a step of 0 or less makes each distinct time its own bucket.
    const long long t = s.time;
    // Rounded down also below zero, without an intermediate that could overflow.
    return {s.disk, dense, step > 0 ? t / step - (t % step < 0 ? 1 : 0) : t};
}

}  // namespace

std::filesystem::path history_path() { return paths().file(HISTORY_FILE); }

std::vector<HistorySample> samples_of_records(const json& records, long long time) {
    std::vector<HistorySample> out;
    if (!records.is_array()) return out;
    for (const json& record : records) {
        if (!record.is_object()) continue;
        auto disk = record_disk_key(record);
        // Records that are no objects or have no disk key give no sample, so every sample names
        // its disk.
        if (!disk) continue;
        const Rows rows{jget(record, key::ATTRIBUTES)};
        HistorySample s;
        s.time = time;
        s.disk = std::move(*disk);
        s.device = text_of(record, key::DEVICE);
        s.model = text_of(record, key::MODEL);
        // Stored trimmed, as record_disk_key trims the serial it builds the key from.
        s.serial = trim(text_of(record, key::SERIAL));
        // A temperature held as a text is passed over; a float is rounded by leading_number.
        if (json_is_number(jget(record, key::TEMPERATURE))) s.temperature = leading_number(jget(record, key::TEMPERATURE));
        // ATA counters by name, falling back to attributes 5, 197 and 198.
        s.reallocated = rows.count({"Reallocated_Sector_Ct"}, 5);
        s.pending = rows.count({"Current_Pending_Sector"}, 197);
        s.uncorrectable = rows.count({"Offline_Uncorrectable"}, 198);
        // Without the ATA counter, the NVMe media error count is stored as uncorrectable.
        if (!s.uncorrectable) s.uncorrectable = rows.raw({"Bledy nosnika", "Media and Data Integrity Errors"});
        s.health_percent = health_of(record, rows);
        // Power-on hours only as a JSON integer; a float or a text leaves them unknown.
        if (json_is_integer(jget(record, key::POWER_HOURS))) s.power_hours = json_to_i64(jget(record, key::POWER_HOURS));
        s.written_bytes = written_bytes_of(rows);
        // A negative error log count is left out.
        if (const auto n = json_to_i64(jget(record, key::ERROR_LOG_COUNT)); n && *n >= 0) s.error_log_count = n;
        out.push_back(std::move(s));
    }
    return out;
}

std::string history_line(const HistorySample& s) { return json_dump(history_sample_json(s), JsonStyle::OneLine); }

json history_sample_json(const HistorySample& s) {
    json line = json::object();
    // time, disk, device, model and serial are always written, empty texts included; the counters
    // only when known.
    line[std::string(TIME)] = s.time;
    line[std::string(DISK)] = s.disk;
    line[std::string(DEVICE)] = s.device;
    line[std::string(MODEL)] = s.model;
    line[std::string(SERIAL)] = s.serial;
    put(line, TEMPERATURE, s.temperature);
    put(line, REALLOCATED, s.reallocated);
    put(line, PENDING, s.pending);
    put(line, UNCORRECTABLE, s.uncorrectable);
    put(line, HEALTH, s.health_percent);
    put(line, POWER_HOURS, s.power_hours);
    put(line, WRITTEN, s.written_bytes);
    put(line, ERROR_LOG, s.error_log_count);
    return line;
}

std::optional<HistorySample> parse_history_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Trailing carriage returns and blanks are stripped above so CRLF files parse; anything not
    // starting with '{', such as a blank line, is refused before parsing.
    if (line.empty() || line.front() != '{') return std::nullopt;
    const auto doc = json_try_parse(line);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto time = get_i64(*doc, TIME);
    const std::string disk = get_text(*doc, DISK);
    // A line needs an integer time and a non-empty disk text; the thinning mark has neither and is
    // refused here.
    if (!time || disk.empty()) return std::nullopt;
    HistorySample s;
    s.time = *time;
    s.disk = disk;
    s.device = get_text(*doc, DEVICE);
    s.model = get_text(*doc, MODEL);
    s.serial = get_text(*doc, SERIAL);
    s.temperature = get_i64(*doc, TEMPERATURE);
    s.reallocated = get_i64(*doc, REALLOCATED);
    s.pending = get_i64(*doc, PENDING);
    s.uncorrectable = get_i64(*doc, UNCORRECTABLE);
    s.health_percent = get_i64(*doc, HEALTH);
    s.power_hours = get_i64(*doc, POWER_HOURS);
    // written_bytes is read through json_to_u128 and dropped when it needs more than 64 bits.
    if (const json* w = jmember(*doc, WRITTEN))
        if (auto u = json_to_u128(*w)) s.written_bytes = clamp_u64(*u);
    s.error_log_count = get_i64(*doc, ERROR_LOG);
    return s;
}

std::vector<HistorySample> parse_history(std::string_view text) {
    std::vector<HistorySample> out;
    std::size_t start = 0;
    // Lines are split at '\n' alone; a last line without its break is still parsed, and an
    // unreadable line is skipped without stopping the rest.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto s = parse_history_line(text.substr(start, end - start))) out.push_back(std::move(*s));
        start = end + 1;
    }
    return out;
}

namespace {

// Total bytes read from history files since the program started; atomic so reads on several
// threads add up.
std::atomic<std::uintmax_t> bytes_read{0};

// Every read of a history file goes through here, so that what a step
// reads can be measured.
std::size_t read_counted(void* buf, std::size_t n, std::FILE* f) {
    const std::size_t got = std::fread(buf, 1, n, f);
    bytes_read += got;
    return got;
}

// Reads a file's lines one at a time through a fixed buffer: memory stays
// the size of the longest line kept, whatever the file's size. A line longer
// than `max_line` is passed over (reported as too long, its text empty).
class LineReader {
public:
    LineReader(std::FILE* f, std::size_t max_line) : f_(f), max_line_(max_line) {}
    // False at the end of the file. `ended` tells whether the line had its
    // line break (the last line of a file cut short has none).
    bool next(std::string& line, bool& too_long, bool& ended) {
        // All three outputs are reset first, so callers reuse them between calls.
        line.clear();
        too_long = false;
        ended = false;
        bool any = false;
        for (;;) {
            // The buffer refills only when used up; a read of 0 bytes ends the file, and `any`
            // tells whether this call saw a last line without a break, returned with ended false.
            if (pos_ == len_) {
                len_ = read_counted(buf_, sizeof buf_, f_);
                pos_ = 0;
                if (len_ == 0) return any;
            }
            any = true;
            const char* start = buf_ + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            // n is the piece up to the break or to the end of the buffer; a line crossing refills
            // is built from several pieces.
            const std::size_t n = nl ? static_cast<const char*>(nl) - start : len_ - pos_;
            if (!too_long) {
                // Once a line would pass max_line_, its text is dropped, its memory released and
                // the rest skipped up to the break: with max_line_ 10, a 15-character line comes
                // back empty with too_long set.
                if (line.size() + n > max_line_) {
                    too_long = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(start, n);
                }
            }
            pos_ += n;
            if (nl) {
                // The break itself is consumed, not kept in the line.
                ++pos_;
                ended = true;
                return true;
            }
        }
    }

private:
    std::FILE* f_;
    std::size_t max_line_;
    // 64 KiB of the file at a time; pos_ is the next unread byte, len_ the bytes the last read
    // gave.
    char buf_[65536];
    std::size_t pos_ = 0, len_ = 0;
};

struct FileCloser {
    std::FILE* f;
    // Closes on every return, so code that closes the file itself must set f to nullptr.
    ~FileCloser() {
        if (f) std::fclose(f);
    }
};

// The thinning mark that heads a thinned file: {"thinned": seconds}. Not a
// sample, so every reader passes over it.
constexpr std::string_view THINNED = "thinned";

// With now = 100 the line is {"thinned": 100}.
std::string thinned_line(long long now) { return "{\"" + std::string(THINNED) + "\": " + std::to_string(now) + "}"; }

std::optional<long long> thinned_mark(std::string_view line) {
    // Cheap tests first: only a line starting with '{' and containing the word is parsed.
    if (line.empty() || line.front() != '{' || line.find(THINNED) == std::string_view::npos) return std::nullopt;
    const auto doc = json_try_parse(line);
    // Exactly one member, so a sample line cannot pass for the mark; a non-integer value gives
    // nothing.
    if (!doc || !doc->is_object() || doc->size() != 1) return std::nullopt;
    return get_i64(*doc, THINNED);
}

// 64-bit offsets on both platforms, so files over 2 GiB seek correctly.
bool seek_to(std::FILE* f, long long offset) {
#ifdef _WIN32
    return _fseeki64(f, offset, SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Leaves the position at the end; -1 when seeking or telling fails, which read_ends reports as a
// read error.
long long file_size_of(std::FILE* f) {
#ifdef _WIN32
    if (_fseeki64(f, 0, SEEK_END) != 0) return -1;
    return _ftelli64(f);
#else
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    return static_cast<long long>(ftello(f));
#endif
}

}  // namespace

bool for_each_history_line(const std::filesystem::path& path, const std::function<void(std::string_view)>& each,
                           std::string* why) {
    // False only when the file cannot be opened; a missing file leaves `why` empty, which
    // read_ends takes as no file yet.
    std::FILE* f = platform::open_read_regular(path, why);
    if (!f) return false;
    FileCloser closer{f};
    LineReader reader(f, HISTORY_LINE_MAX);
    std::string line;
    bool too_long = false, ended = false;
    // Lines over HISTORY_LINE_MAX are skipped silently; a kept line may still end in a carriage
    // return, which parse_history_line strips.
    while (reader.next(line, too_long, ended))
        if (!too_long) each(line);
    return true;
}

std::vector<HistorySample> read_history(const std::filesystem::path& path, long long since) {
    std::vector<HistorySample> out;
    std::string why;
    // Samples older than `since` are dropped while streaming, so only kept samples take memory.
    const bool read = for_each_history_line(path, [&](std::string_view line) {
        if (auto s = parse_history_line(line); s && s->time >= since) out.push_back(std::move(*s));
    }, &why);
    // Only a file that exists but was refused is named; a missing one gives the empty list
    // silently.
    if (!read && !why.empty()) log_warning("Pominieto historie dyskow %s: %s", path, why);
    return out;
}

std::vector<HistorySample> read_history(long long since) { return read_history(history_path(), since); }

std::vector<HistorySample> disk_history(const std::vector<HistorySample>& all, std::string_view disk, long long since) {
    std::vector<HistorySample> out;
    for (const auto& s : all)
        if (s.disk == disk && s.time >= since) out.push_back(s);
    // Stable, so samples with equal times keep their file order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    return out;
}

std::vector<std::string> history_disks(const std::vector<HistorySample>& all) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& s : all)
        if (seen.insert(s.disk).second) out.push_back(s.disk);
    return out;
}

std::vector<HistorySample> thin_history(const std::vector<HistorySample>& all, long long now, const HistoryBounds& bounds) {
    std::vector<HistorySample> sorted = all;
    // Sorted by time first, so each bucket keeps its earliest sample whatever the input order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    std::vector<HistorySample> out;
    std::set<std::tuple<std::string, bool, long long>> taken;
    for (auto& s : sorted) {
        // Samples keep_seconds or more old are dropped; a time in the future has a negative age,
        // which passes for any positive keep_seconds.
        if (age_of(s.time, now) >= bounds.keep_seconds) continue;
        // A sample whose disk already has one in the same bucket is dropped.
        if (!taken.insert(bucket_of(s, now, bounds)).second) continue;
        out.push_back(std::move(s));
    }
    return out;
}

namespace {

// What an append needs of the file as it is, read in bounded pieces: the
// thinning mark of its first line, the samples of its last lines (a second
// pass in the same hour adds nothing) and whether it ends with a line break.
struct HistoryEnds {
    bool exists = false;
    long long size = 0;
    std::optional<long long> thinned;
    // Samples of the last HISTORY_TAIL_BYTES of the file, giving the buckets already taken and the
    // newest time.
    std::vector<HistorySample> tail;
    // True for an empty or missing file, so no break is put before the first addition.
    bool ends_with_newline = true;
};

bool read_ends(const std::filesystem::path& path, HistoryEnds& out, std::string* error) {
    std::string why;
    std::FILE* f = platform::open_read_regular(path, &why);
    if (!f) {
        if (why.empty()) return true;  // no file yet
        if (error) *error = why + ": " + platform::path_text(path);
        return false;
    }
    FileCloser closer{f};
    out.exists = true;
    // A file that opens is marked as existing with its size; size 0 stops here with no mark and an
    // empty tail.
    out.size = file_size_of(f);
    if (out.size < 0) {
        if (error) *error = "blad odczytu: " + platform::path_text(path);
        return false;
    }
    if (out.size == 0) return true;
    // Only the first 256 bytes are read for the mark: a first line longer than that leaves the
    // file unmarked, which makes thinning due.
    std::string head(static_cast<std::size_t>(std::min<long long>(out.size, 256)), '\0');
    if (!seek_to(f, 0) || read_counted(head.data(), head.size(), f) != head.size()) {
        if (error) *error = "blad odczytu: " + platform::path_text(path);
        return false;
    }
    if (const auto nl = head.find('\n'); nl != std::string::npos) out.thinned = thinned_mark(head.substr(0, nl));
    // The tail starts HISTORY_TAIL_BYTES before the end, or at 0 for a smaller file.
    const long long from = std::max<long long>(0, out.size - static_cast<long long>(HISTORY_TAIL_BYTES));
    std::string tail(static_cast<std::size_t>(out.size - from), '\0');
    if (!seek_to(f, from) || read_counted(tail.data(), tail.size(), f) != tail.size()) {
        if (error) *error = "blad odczytu: " + platform::path_text(path);
        return false;
    }
    // A last line without its break was torn; append_history closes it before adding.
    out.ends_with_newline = tail.back() == '\n';
    // The first line of the tail may be cut at its start: it is left out
    // unless the tail is the whole file.
    std::size_t start = 0;
    // With no break at all in a cut tail, nothing of it is parsed.
    if (from > 0) start = tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1;
    // parse_history drops the mark line and a torn last line that does not parse.
    out.tail = parse_history(std::string_view(tail).substr(start));
    return true;
}

// The disk's buckets already taken, first sample in file order kept.
using TakenBuckets = std::map<std::string, std::set<std::pair<bool, long long>>, std::less<>>;

bool take_bucket(TakenBuckets& taken, const HistorySample& s, long long now, const HistoryBounds& bounds) {
    const auto [disk, dense, bucket] = bucket_of(s, now, bounds);
    auto it = taken.find(disk);
    if (it == taken.end()) it = taken.emplace(disk, std::set<std::pair<bool, long long>>{}).first;
    // True only for the first sample in a disk's bucket; callers write only those.
    return it->second.emplace(dense, bucket).second;
}

// Streams the file through the bounds with ages measured at `age_from`; the
// mark records `now`, when the thinning ran.
bool thin_into(const std::filesystem::path& path, const std::vector<HistorySample>& fresh, long long now,
               long long age_from, std::string* error, const HistoryBounds& bounds) {
    std::string why;
    std::FILE* in = platform::open_read_regular(path, &why);
    // A missing file (empty why) is no error: the rewrite then holds the mark and the fresh
    // samples alone.
    if (!in && !why.empty()) {
        if (error) *error = why + ": " + platform::path_text(path);
        return false;
    }
    FileCloser closer{in};
    TakenBuckets taken;
    // A false return from the callback stops the write, and thin_into returns false.
    return platform::write_file_atomic_with(path, platform::FileMode::Shared, [&](const auto& put) {
        // The mark goes first, so the rewritten file restarts its thinning clock at now.
        if (!put(thinned_line(now) + "\n")) return false;
        if (in) {
            LineReader reader(in, HISTORY_LINE_MAX);
            std::string line;
            bool too_long = false, ended = false;
            while (reader.next(line, too_long, ended)) {
                if (too_long) continue;
                const auto s = parse_history_line(line);
                // Kept lines parse, are younger than keep_seconds measured from age_from, and open
                // a new bucket in file order; the old mark does not parse and is dropped for the
                // new one.
                if (!s || age_of(s->time, age_from) >= bounds.keep_seconds || !take_bucket(taken, *s, age_from, bounds))
                    continue;
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                // A kept line is copied as it stood in the file, not re-serialised, only trimmed
                // of trailing carriage returns and blanks.
                line += '\n';
                if (!put(line)) return false;
            }
            // A read error stops the rewrite instead of replacing the history with its first part.
            if (std::ferror(in)) return false;
            // Closed before the replacement: Windows renames nothing over a file still open.
            std::fclose(in);
            closer.f = in = nullptr;
        }
        // Fresh samples go through the same buckets, so one in a bucket the file already holds is
        // not written.
        for (const auto& s : fresh)
            if (take_bucket(taken, s, age_from, bounds) && !put(history_line(s) + "\n")) return false;
        return true;
    }, error);
}

}  // namespace

std::uintmax_t history_bytes_read() { return bytes_read; }

bool thin_history_file(const std::filesystem::path& path, const std::vector<HistorySample>& fresh, long long now,
                       std::string* error, const HistoryBounds& bounds) {
    // Ages are measured from now itself here, while append_history may measure them from the
    // newest sample.
    return thin_into(path, fresh, now, now, error, bounds);
}

long long history_age_reference(long long now, std::optional<long long> newest) {
    // Normally now; when the newest sample is more than HISTORY_CLOCK_GAP behind the clock, ages
    // count from that sample, so a clock set far ahead does not expire the whole history. No
    // newest sample keeps now.
    if (!newest || age_of(*newest, now) <= HISTORY_CLOCK_GAP) return now;
    return *newest;
}

bool append_history(const std::filesystem::path& path, const std::vector<HistorySample>& samples, long long now,
                    std::string* error, const HistoryBounds& bounds) {
    HistoryEnds ends;
    // A file that cannot be read stops the append before anything is added.
    if (!read_ends(path, ends, error)) return false;

    // About once a day (and at once for a file no thinning has marked) the
    // file is streamed through its bounds; the samples of this pass go in
    // with it.
    const long long since_thinned = ends.thinned ? age_of(*ends.thinned, now) : 0;
    // Due for a non-empty file whose first line within 256 bytes is no mark, or whose mark is
    // HISTORY_THIN_EVERY or more old, or that far ahead after the clock moved back; since_thinned
    // is unused without a mark.
    const bool due = ends.size > 0 && (!ends.thinned || since_thinned >= HISTORY_THIN_EVERY ||
                                       since_thinned <= -HISTORY_THIN_EVERY);
    if (due) {
        std::optional<long long> newest;
        // The newest time comes from the tail alone.
        for (const auto& s : ends.tail) newest = newest ? std::max(*newest, s.time) : s.time;
        const long long age_from = history_age_reference(now, newest);
        // The warning gives both times and how many whole days the clock is ahead.
        if (age_from != now)
            log_warning("Historia dyskow: zegar (%s) jest %d dni po najnowszej probce (%s) - wiek probek licze od "
                        "niej, z powodu zegara nic nie usuwam",
                        utc_iso_text(std::chrono::system_clock::time_point(std::chrono::seconds(now))),
                        age_of(age_from, now) / 86400,
                        utc_iso_text(std::chrono::system_clock::time_point(std::chrono::seconds(age_from))));
        return thin_into(path, samples, now, age_from, error, bounds);
    }

    // A disk already sampled in this hour gets no second sample.
    TakenBuckets taken;
    // Tail buckets are measured at now, so a second pass in the same hour finds its bucket taken
    // and adds nothing.
    for (const auto& s : ends.tail) take_bucket(taken, s, now, bounds);
    std::vector<const HistorySample*> fresh;
    for (const auto& s : samples)
        if (take_bucket(taken, s, now, bounds)) fresh.push_back(&s);
    // Nothing new leaves the file untouched and counts as success.
    if (fresh.empty()) return true;

    // The whole addition is built first and written with one fwrite.
    std::string body;
    if (ends.size == 0) body += thinned_line(now) + "\n";  // a new file starts its thinning clock
    if (!ends.ends_with_newline) body += '\n';          // close a torn last line
    for (const auto* s : fresh) body += history_line(*s) + "\n";
    // Opened for appending without following a link; a failure's text comes from
    // open_append_no_follow.
    std::FILE* f = platform::open_append_no_follow(path, error);
    if (!f) return false;
    // Success needs the write, the flush and the close all to succeed; the file is closed in every
    // case.
    const bool written = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    const bool flushed = std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    if (written && flushed && closed) return true;
    if (error) *error = "zapis nieudany: " + platform::path_text(path);
    return false;
}

std::vector<std::string> remove_stale_temporaries(const std::filesystem::path& dir,
                                                  const std::vector<std::string>& own_files, long long min_age_seconds) {
    namespace fs = std::filesystem;
    std::vector<std::string> removed;
    std::error_code ec;
    // An unreadable folder gives the empty list; an error while iterating stops the scan and
    // returns what was removed so far.
    fs::directory_iterator it(dir, ec);
    if (ec) return removed;
    const auto now = fs::file_time_type::clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = platform::path_text(it->path().filename());
        // A name counts only when it is "." + own file + ".tmp-" followed by at least one
        // character: for "smart_data.json", ".smart_data.json.tmp-x" matches and
        // ".smart_data.json.tmp-" does not.
        const bool ours = std::any_of(own_files.begin(), own_files.end(), [&](const std::string& f) {
            return name.starts_with("." + f + ".tmp-") && name.size() > f.size() + 6;
        });
        std::error_code st;
        // Only regular files that are no links, so a link named like a temporary is never removed.
        if (!ours || !it->is_regular_file(st) || it->is_symlink(st)) continue;
        const auto written = fs::last_write_time(it->path(), st);
        // Files written less than min_age_seconds ago are kept, and so is a file whose write time
        // cannot be read.
        if (st || now - written < std::chrono::seconds(min_age_seconds)) continue;
        // Only names actually removed are returned.
        if (fs::remove(it->path(), st)) removed.push_back(name);
    }
    return removed;
}

}  // namespace kelvane
