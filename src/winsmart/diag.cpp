// The winsmart program: the JSON listing and the diagnostic report of what
// each access method achieves on each drive.
#include "winsmart/winsmart.hpp"
#include "core/json_text.hpp"

#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "winsmart/drive.hpp"
#include "winsmart/nvme.hpp"

#include <iostream>
#include <stdexcept>

namespace kelvane::winsmart {

namespace fs = std::filesystem;

// The report is a header, one block per drive that opens, and then the letter map. Each block has
// the descriptor, the lines the two NVMe readers add, and a DANE/pusto verdict for each. With a
// null layer only the header and "Nie-Windows." come back. Every reader called here opens the
// drive again on its own.
std::vector<std::string> diag_report_lines(const DeviceLayer* io) {
    std::vector<std::string> lines{"=== DIAGNOSTYKA winsmart (Windows API) ==="};
    if (!io) {
        lines.push_back("Nie-Windows.");
        return lines;
    }
    const std::vector<int> drives = enumerate_physical_drives(*io);
    std::vector<std::string> numbers;
    for (int n : drives) numbers.push_back(std::to_string(n));
    lines.push_back("Wykryte fizyczne dyski: [" + join(numbers, ", ") + "]");
    for (int n : drives) {
        lines.push_back("");
        const auto descriptor = read_device_descriptor(*io, n);
        // A descriptor query that fails shows as "None".
        lines.push_back("PhysicalDrive" + std::to_string(n) + ": " + (descriptor ? descriptor_text(*descriptor) : "None"));
        DiagLines m1, m2;
        lines.push_back("  Metoda 1 (STORAGE_QUERY):");
        // m1 and m2 start empty, so each method's block holds only the lines that reader added;
        // the verdict comes from whether a value came back.
        const bool r1 = read_nvme_health(*io, n, &m1).has_value();
        lines.insert(lines.end(), m1.begin(), m1.end());
        lines.push_back("  Metoda 2 (PASS-THROUGH):");
        const bool r2 = read_nvme_health_passthrough(*io, n, &m2).has_value();
        lines.insert(lines.end(), m2.begin(), m2.end());
        lines.push_back(std::string("  Metoda1 wynik: ") + (r1 ? "DANE" : "pusto"));
        lines.push_back(std::string("  Metoda2 wynik: ") + (r2 ? "DANE" : "pusto"));
    }
    lines.push_back("");
    lines.push_back("=== Litery partycji ===");
    // Starts PowerShell through the same layer, so it can wait up to that call's 30-second limit.
    lines.push_back(letter_map_text(get_drive_letters_map(*io)));
    return lines;
}

// Prefers the Desktop folder under USERPROFILE, creating it if needed. With the variable unset the
// path is a relative "Desktop" under the working directory. If the folder cannot be created or is
// not a directory, the file goes to program_data_dir instead.
fs::path diag_report_path() {
    const auto profile = platform::get_env("USERPROFILE");
    const fs::path desktop = (profile ? platform::utf8_path(*profile) : fs::path()) / "Desktop";
    std::error_code ec;
    fs::create_directories(desktop, ec);
    // The folder is used only when creation raised no error and it really is a directory.
    if (!ec && fs::is_directory(desktop, ec)) return desktop / "winsmart_diag.txt";
    return program_data_dir() / "winsmart_diag.txt";
}

// Writes the file atomically, echoes the text and the saved path to `out`, then opens the file
// with `open` if one is given. A failure at any step falls to the handler, which prints the text
// again with the error. So a failure after the echo, such as `open` failing, shows the text twice.
void write_diag_report(const std::vector<std::string>& lines, const fs::path& path, std::ostream& out,
                       const std::function<bool(const fs::path&, std::string*)>& open) {
    const std::string text = join(lines, "\n");
    try {
        std::string error;
        if (!platform::write_file_atomic(path, text, platform::FileMode::Shared, &error)) throw std::runtime_error(error);
        out << text << "\n\n>>> Wynik zapisany do: " << platform::path_text(path) << "\n" << std::flush;
        // The flush has already run, so a failed console write is caught here too.
        if (!out) throw std::runtime_error("stdout");
        if (open && !open(path, &error)) throw std::runtime_error(error);
    } catch (const std::exception& e) {
        // Clears the stream's error state so the fallback message can still be written.
        out.clear();
        out << text << "\nBlad zapisu: " << e.what() << "\n" << std::flush;
    }
}

// Any argument list that does not start with "diag" gets the JSON listing. Every path returns 0,
// and an exception is reported only on stderr.
int winsmart_main(const std::vector<std::string>& args, std::ostream& out, std::istream& in) {
    try {
        if (args.empty() || args[0] != "diag") {
            out << listing_text(build_smart_data_winapi()) << std::flush;
            return 0;
        }
        // Off Windows the layer is null and the report holds only its header line.
        const DeviceLayer* io = platform::is_windows ? &system_device_layer() : nullptr;
        std::function<bool(const fs::path&, std::string*)> open;
        // Only Windows gets an opener; elsewhere the empty function makes write_diag_report skip
        // the opening step.
        if constexpr (platform::is_windows) open = [](const fs::path& p, std::string* e) { return platform::open_with_default_app(p, e); };
        write_diag_report(diag_report_lines(io), diag_report_path(), out, open);
        // A closed input (or none at all) ends the wait at once.
        out << "\nEnter aby zamknac..." << std::flush;
        std::string line;
        // Blocks until Enter; at end of input it returns at once.
        std::getline(in, line);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
    }
    return 0;
}

}  // namespace kelvane::winsmart
