#include "setup_email/ini.hpp"

#include "core/platform.hpp"
#include "core/text.hpp"

namespace kelvane::setup_email {

namespace fs = std::filesystem;

IniValues parse_ini(std::string_view text) {
    if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
    // Any of the three line endings ends a line.
    const std::string lines = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");
    IniValues values;
    for (const std::string& raw : split(lines, '\n')) {
        const std::string line = trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        values[trim(std::string_view(line).substr(0, eq))] = trim(std::string_view(line).substr(eq + 1));
    }
    return values;
}

IniValues read_ini(const fs::path& path) {
    std::error_code ec;
    // A folder opens like a file on POSIX and would read as empty text.
    if (fs::is_directory(path, ec)) throw WizardError("Nie mozna odczytac pliku INI (to jest katalog): " + platform::path_text(path));
    // A path the user gave may be a link; a FIFO or a device is refused, not waited on.
    std::string why;
    const auto text = platform::read_file(path, &why, platform::READ_CAP, true);
    if (!text)
        throw WizardError("Nie mozna odczytac pliku INI: " + platform::path_text(path) + (why.empty() ? "" : " (" + why + ")"));
    if (!is_valid_utf8(*text)) throw WizardError("Plik INI nie jest tekstem UTF-8: " + platform::path_text(path));
    return parse_ini(*text);
}

}  // namespace kelvane::setup_email
