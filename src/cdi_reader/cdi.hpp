// CrystalDiskInfo reader: finds and runs CrystalDiskInfo for its text
// export DiskInfo.txt and parses the export into disk records.
#pragma once

#include "core/json_text.hpp"

#include <chrono>
#include <filesystem>
#include <optional>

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

}  // namespace kelvane::cdi
