// Windows storage reader: drive identity, capacity, drive letters and the
// NVMe health log read from the Windows storage stack, as disk records; and
// the winsmart program's JSON listing and diagnostic report.
#pragma once

#include "core/json_doc.hpp"
#include "winsmart/device.hpp"

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::winsmart {

// Records of the physical drives in ascending drive number; [] outside Windows.
json build_smart_data_winapi();
// The same through a given device layer (any system).
json build_smart_data_winapi(const DeviceLayer& io);

// The records as the program prints them: two-space indent, integers in full,
// a line feed at the end.
std::string listing_text(const json& records);

// The report's lines; without a device layer (not Windows) only the heading
// and "Nie-Windows.".
std::vector<std::string> diag_report_lines(const DeviceLayer* io);

// Desktop\winsmart_diag.txt under USERPROFILE (or the current directory),
// the Desktop folder created; when that fails, winsmart_diag.txt in the
// data folder under ProgramData, which is not created.
std::filesystem::path diag_report_path();

// Writes the report, prints it and where it went, and opens it with `open`
// when given (Windows). A failure prints the report and the error instead.
void write_diag_report(const std::vector<std::string>& lines, const std::filesystem::path& path, std::ostream& out,
                       const std::function<bool(const std::filesystem::path&, std::string*)>& open);

// The program: no argument (or any but "diag") prints the listing; "diag"
// writes and shows the report and waits for Enter. Always 0.
int winsmart_main(const std::vector<std::string>& args, std::ostream& out, std::istream& in);

}  // namespace kelvane::winsmart
