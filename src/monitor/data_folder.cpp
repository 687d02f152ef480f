/*
 * On Windows, checks the data folder and repairs it before use, returning whether it may be used
 * along with warning lines; on other systems it returns usable with no warnings. A folder that is
 * missing is created with the data folder's access list. An existing folder is judged by its
 * reparse-point flag and owner against the trusted owners: a Recreate verdict renames it aside
 * under a random suffix and makes a fresh one. Otherwise the list is applied to the folder and to
 * config.json. The command prints each warning to stderr and exits 1 when the folder is unusable.
 */
#include "monitor/data_folder.hpp"

#include "core/access_rules.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_acl.hpp"

#include <cstdio>
#include <random>

namespace kelvane::monitor {

namespace fs = std::filesystem;

namespace {

fs::path aside_name(const fs::path& dir) {
    std::random_device rd;
    char suffix[32];
    // A random 32-bit value printed as eight hex digits: 0x1a2b gives ".niezaufany-00001a2b" after
    // the folder's name.
    std::snprintf(suffix, sizeof suffix, ".niezaufany-%08x", static_cast<unsigned>(rd()));
    fs::path aside = dir;
    aside += suffix;
    return aside;
}

}  // namespace

FolderGuard guard_data_folder(const fs::path& dir) {
    FolderGuard g;
    if constexpr (!platform::is_windows) return g;
    const std::string folder_list = access::to_sddl(access::data_dir_list());
    std::string error;
    auto facts = platform::entry_security(dir, &error);
    std::error_code ec;
    // Creation is tried only when the security query failed and nothing is at the path. is_symlink
    // also catches a dangling link, which exists() alone would miss.
    if (!facts && !fs::exists(dir, ec) && !fs::is_symlink(dir, ec)) {
        if (platform::create_folder_with_list(dir, folder_list, &error)) return g;
        g.usable = false;
        g.warnings.push_back("Nie utworzono folderu danych: " + error);
        return g;
    }
    // Something is there but its security could not be read, so the folder is refused rather than
    // trusted.
    if (!facts) {
        g.usable = false;
        g.warnings.push_back("Nie mozna sprawdzic folderu danych: " + error);
        return g;
    }
    const auto verdict = access::data_dir_verdict({facts->reparse_point, facts->owner},
                                                  access::trusted_owners(platform::own_account_sid()));
    if (verdict == access::FolderVerdict::Recreate) {
        // Kept for an administrator to look at, never used.
        const fs::path aside = aside_name(dir);
        // If the rename fails, the suspect folder stays in place and the guard marks it unusable.
        fs::rename(dir, aside, ec);
        if (ec) {
            g.usable = false;
            g.warnings.push_back("Folder danych " + platform::path_text(dir) +
                                 (facts->reparse_point ? " jest linkiem" : " nalezy do konta " + facts->owner) +
                                 " i nie mozna go przeniesc (" + ec.message() + ") - nie uzywam go.");
            return g;
        }
        g.warnings.push_back("Folder danych " + platform::path_text(dir) +
                             (facts->reparse_point ? " byl linkiem" : " nalezal do konta " + facts->owner) +
                             " - przeniesiono go do " + platform::path_text(aside) + " i utworzono nowy.");
        if (!platform::create_folder_with_list(dir, folder_list, &error)) {
            g.usable = false;
            g.warnings.push_back("Nie utworzono folderu danych: " + error);
        }
        return g;
    }
    // A failure to apply a list only warns. The folder stays usable, since its owner already
    // passed the check.
    if (!platform::apply_access_list(dir, folder_list, &error))
        g.warnings.push_back("Nie ustawiono uprawnien folderu danych: " + error);
    const fs::path config = dir / "config.json";
    // A config.json that is a symlink is also given the admin-only list.
    if ((fs::exists(config, ec) || fs::is_symlink(config, ec)) &&
        !platform::apply_access_list(config, access::to_sddl(access::secret_file_list()), &error))
        g.warnings.push_back("Nie ustawiono uprawnien pliku konfiguracji: " + error);
    return g;
}

int run_secure_data_dir_command() {
    const FolderGuard g = guard_data_folder(program_data_dir());
    for (const auto& w : g.warnings) std::fprintf(stderr, "%s\n", w.c_str());
    return g.usable ? 0 : 1;
}

}  // namespace kelvane::monitor
