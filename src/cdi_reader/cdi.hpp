// CrystalDiskInfo reader: finds and runs CrystalDiskInfo for its text
// export DiskInfo.txt and parses the export into disk records.
#pragma once

#include "core/json_doc.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::cdi {

// Path of the CrystalDiskInfo executable, or nothing.
std::optional<std::filesystem::path> find_cdi();
// Runs it and returns the export it wrote, or nothing; never fails.
std::optional<std::filesystem::path> run_cdi(const std::filesystem::path& exe,
                                             std::chrono::seconds timeout = std::chrono::seconds(120));
// Records of the export, in the order of its disk sections; [] when unreadable.
json parse_diskinfo(const std::filesystem::path& path);
// find_cdi, run_cdi and parse_diskinfo in a row ([] outside Windows).
json build_smart_data_cdi();

// ---- DiskInfo.txt parser ------------------------------------------------------

enum class ExportEncoding { Utf8, Cp1250, ShiftJis, Latin1 };

struct DecodedExport {
    std::string text;  // UTF-8
    ExportEncoding encoding = ExportEncoding::Utf8;
};

// The first of UTF-8 (byte-order mark dropped), code page 1250, Shift JIS and
// ISO 8859-1 that decodes every byte; the last one always does.
DecodedExport decode_export(std::string_view bytes);
// Lines split at LF, CR LF, CR, VT, FF, 0x1C-0x1E, NEL, U+2028 and U+2029; a
// separator at the very end gives no empty last line.
std::vector<std::string> split_export_lines(std::string_view text);

// Records of an export already decoded to UTF-8, and of its raw bytes.
json parse_diskinfo_text(std::string_view text);
json parse_diskinfo_bytes(std::string_view bytes);

// ---- runner -------------------------------------------------------------------

struct RunOptions {
    std::chrono::milliseconds timeout{120000};  // per start
    int search_turns = 40;
    std::chrono::milliseconds search_pause{500};
    int appdata_depth = 5;                          // folders below %APPDATA% looked into
    std::chrono::milliseconds appdata_time{5000};  // the whole walk below %APPDATA%
};

// Every DiskInfo.txt below `root`, sorted. Links and junctions are never
// passed through, folders more than `max_depth` levels down are not looked
// into, and the walk ends after `time_limit`; a cut is logged.
std::vector<std::filesystem::path> exports_below(const std::filesystem::path& root, int max_depth,
                                                 std::chrono::milliseconds time_limit);

// Every place find_cdi looks, in order (existing or not).
std::vector<std::filesystem::path> cdi_executable_candidates();
// run_cdi with every limit given; tests use short ones.
std::optional<std::filesystem::path> run_cdi_with(const std::filesystem::path& exe, const RunOptions& options);
// find_cdi, run_cdi_with and parse_diskinfo on any system.
json build_smart_data_cdi_with(const RunOptions& options);

}  // namespace kelvane::cdi
