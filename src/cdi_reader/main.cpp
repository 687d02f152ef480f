// cdi_reader: the CrystalDiskInfo diagnostic program. Without arguments it
// prints the disks CrystalDiskInfo reports; "diag" shows every step of a run;
// "parse FILE" reads a saved export on any system.
#include "cdi_reader/cdi.hpp"
#include "core/json_text.hpp"

#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvane;

namespace {

// Printed to stderr when parse gets the wrong number of arguments; parse_command then returns 2.
constexpr const char* USAGE =
    "Uzycie: cdi_reader [diag | parse PLIK]\n"
    "  (bez argumentow)  uruchamia CrystalDiskInfo (tylko Windows) i wypisuje jego dyski jako JSON\n"
    "  diag              szuka i uruchamia CrystalDiskInfo, pokazuje kazdy krok i zapisuje\n"
    "                    raport cdi_diag.txt na Pulpicie\n"
    "  parse PLIK        wypisuje dyski z zapisanego pliku DiskInfo.txt jako JSON;\n"
    "                    gdy pliku nie da sie odczytac: komunikat na stderr i kod wyjscia 1\n";

// Shown in place of a path when find_cdi or run_cdi finds nothing.
constexpr const char* NO_PATH = "(brak)";


// Flushed at once so the JSON is written out before main returns.
void print_listing(const json& records) {
    std::fputs((json_dump(records, JsonStyle::Indent) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// args[0] is "parse" and args[1] the file. A missing or extra argument gives exit code 2. An
// unreadable file gives exit code 1, with read_file's reason in parentheses only when it gave one.
int parse_command(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    // A path the user typed may be a link; a FIFO or a device is still refused.
    std::string why;
    const auto bytes = platform::read_file(platform::utf8_path(args[1]), &why, platform::READ_CAP, true);
    if (!bytes) {
        std::fprintf(stderr, "Nie mozna odczytac pliku: %s%s\n", args[1].c_str(), why.empty() ? "" : (" (" + why + ")").c_str());
        return 1;
    }
    print_listing(cdi::parse_diskinfo_bytes(*bytes));
    return 0;
}

// Each line is shown at once and kept for the report file.
struct DiagOutput {
    // Kept so save_report can write the same text that was shown.
    std::vector<std::string> lines;
    void add(const std::string& line) {
        lines.push_back(line);
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
};

// Reports a size of 0 when file_size fails. parse_diskinfo reads the file on its own, and the raw
// lines are then read a second time. Attribute rows are summed over all disks: two disks with 12
// and 30 rows give 42.
void diag_export(DiagOutput& out, const fs::path& export_path) {
    std::error_code ec;
    const auto size = fs::file_size(export_path, ec);
    out.add("Rozmiar: " + std::to_string(ec ? 0 : size) + " bajtow");
    const json records = cdi::parse_diskinfo(export_path);
    size_t rows = 0;
    for (const auto& r : records) rows += r[key::ATTRIBUTES].size();
    out.add("Sparsowano: " + std::to_string(records.size()) + " dyskow, " + std::to_string(rows) + " atrybutow");
    const auto bytes = platform::read_file(export_path);
    if (!bytes) {
        out.add("blad czytania: nie mozna otworzyc pliku " + platform::path_text(export_path));
        return;
    }
    std::string_view body = *bytes;
    if (starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
    const auto lines = cdi::split_export_lines(utf8_sanitize(body));
    out.add("\n=== PIERWSZE 40 LINII DiskInfo.txt ===");
    // Stops after 40 lines, or sooner if the file is shorter.
    for (size_t i = 0; i < lines.size() && i < 40; ++i) out.add(lines[i]);
}

// Falls back to a Desktop folder under the current directory when USERPROFILE is unset. A failed
// write returns quietly, and the file is opened only on Windows.
void save_report(const std::vector<std::string>& lines) {
    try {
        const auto profile = platform::get_env("USERPROFILE");
        const fs::path home = profile ? platform::utf8_path(*profile) : fs::current_path();
        const fs::path file = home / "Desktop" / "cdi_diag.txt";
        if (!platform::write_file_atomic(file, join(lines, "\n"), platform::FileMode::Shared, nullptr)) return;
        std::fputs(("\n>>> Zapisano: " + platform::path_text(file) + "\n").c_str(), stdout);
        std::fflush(stdout);
        if (platform::is_windows) platform::open_with_default_app(file);
    } catch (const std::exception&) {
        // The report file is a convenience; the screen already shows it all.
    }
}

// When CrystalDiskInfo is not found, the report holds only the not-found line. Always returns 0
// after a line is read from stdin.
int diag_command() {
    DiagOutput out;
    const auto exe = cdi::find_cdi();
    out.add("CDI znaleziony: " + (exe ? platform::path_text(*exe) : std::string(NO_PATH)));
    if (exe) {
        const fs::path folder = exe->parent_path();
        out.add("Folder CDI: " + platform::path_text(folder));
        out.add("Zawartosc folderu:");
        std::vector<std::string> names;
        std::error_code ec;
        // Names are gathered first, so an error part-way through shows only the error and none of
        // the names.
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            names.push_back("    " + platform::path_text(it->path().filename()));
        if (ec) out.add("   blad listowania: " + ec.message());
        else
            for (const auto& n : names) out.add(n);
        out.add("\nUruchamiam /CopyExit...");
        const auto export_path = cdi::run_cdi(*exe);
        out.add("Znaleziony DiskInfo.txt: " + (export_path ? platform::path_text(*export_path) : std::string(NO_PATH)));
        if (export_path) diag_export(out, *export_path);
        else out.add("!!! Plik DiskInfo.txt NIE powstal !!!");
    }
    save_report(out.lines);
    std::fputs("\nEnter aby zamknac...", stdout);
    std::fflush(stdout);
    std::string ignored;
    std::getline(std::cin, ignored);  // closed input ends the wait at once
    return 0;
}

}  // namespace

// The first argument is the command. No argument, or any unknown one, falls through to the default
// listing. StopRequested exits with 1 and prints nothing, while other exceptions exit with 1 after
// printing their message.
int main(int argc, char** argv) {
    platform::harden_process();
    platform::init_console_output();
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    const std::string command = args.empty() ? "" : args[0];
    try {
        if (command == "diag") return diag_command();
        if (command == "parse") return parse_command(args);
        print_listing(cdi::build_smart_data_cdi());
        return 0;
    } catch (const platform::StopRequested&) {
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cdi_reader: %s\n", e.what());
        return 1;
    }
}
