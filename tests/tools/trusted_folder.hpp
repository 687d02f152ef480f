// A folder for the programs a test tells the monitor to run (the stand-in
// smartctl). The monitor runs a program only when no account but the
// administrators may change it or a folder above it, and a build tree need
// not lie in such a place: a clone under /tmp, as Wine shows it, sits in a
// folder everyone may write, and a loose umask opens the build folders. So
// the program is copied into a folder made closed from its first moment:
// on Windows under the system drive's root with the install folder's access
// list (administrators change, users read and run), elsewhere a 0700 folder
// in the temporary folder. Header-only, for the tests and the benchmarks.
#pragma once

#include "core/access_rules.hpp"
#include "core/platform.hpp"
#include "core/platform_acl.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelvane::test {

class TrustedFolder {
public:
    TrustedFolder() {
        namespace fs = std::filesystem;
        std::string error;
#ifdef _WIN32
        const fs::path base = fs::path(platform::get_env("SystemDrive").value_or("C:")) / "";
        std::random_device seed;
        std::mt19937_64 rng{(static_cast<unsigned long long>(seed()) << 32) ^ seed()};
        for (int attempt = 0; attempt < 8 && dir_.empty(); ++attempt) {
            const fs::path p = base / ("kelvane-trusted-" + std::to_string(rng()));
            if (platform::create_folder_with_list(p, access::to_sddl(access::install_dir_list()), &error)) dir_ = p;
        }
#else
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
        std::string name = (base / "kelvane-trusted-XXXXXX").string();
        if (mkdtemp(name.data())) dir_ = name;  // 0700 from the start
        else error = std::strerror(errno);
#endif
        if (dir_.empty())
            throw std::runtime_error("cannot make a closed folder in " + platform::path_text(base) + ": " + error);
    }
    ~TrustedFolder() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;

    // Copies `program` in, closed as the folder is, and returns the copy's path.
    std::filesystem::path add(const std::filesystem::path& program) const {
        namespace fs = std::filesystem;
        const fs::path copy = dir_ / program.filename();
        std::error_code ec;
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
        if (ec) throw std::runtime_error("cannot copy " + platform::path_text(program) + ": " + ec.message());
#ifdef _WIN32
        // The folder's list, whether or not the copy inherited it.
        std::string error;
        if (!platform::apply_access_list(copy, access::to_sddl(access::install_dir_list()), &error))
            throw std::runtime_error("cannot close " + platform::path_text(copy) + ": " + error);
#else
        fs::permissions(copy, fs::perms::owner_all, ec);
        if (ec) throw std::runtime_error("cannot close " + platform::path_text(copy) + ": " + ec.message());
#endif
        return copy;
    }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// The stand-in smartctl (`program`, the build's) where the monitor trusts
// it: one copy per program run, removed at its end.
inline const std::string& trusted_fake_smartctl(const std::filesystem::path& program) {
    static const TrustedFolder folder;
    static const std::string copy = platform::path_text(folder.add(program));
    return copy;
}

}  // namespace kelvane::test
