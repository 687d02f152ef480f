// POSIX rights: who may change a file or folder.
#include "core/platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace kelvane::platform {

namespace fs = std::filesystem;

namespace {

// Every entry the path passes through, from the root down to the path
// itself: owned by root or by us, and writable by no group or other account.
// A folder above the path may be world-writable with the sticky bit (/tmp):
// others can then add entries but not rename or replace ours. A symbolic link
// is judged by its owner; what it points to is checked on the resolved path.
bool entries_trusted(const fs::path& path) {
    const uid_t me = geteuid();
    std::vector<fs::path> chain;
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        chain.push_back(prefix);
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        struct stat st {};
        if (lstat(chain[i].c_str(), &st) != 0) return false;
        if (st.st_uid != 0 && st.st_uid != me) return false;
        if (S_ISLNK(st.st_mode) || !(st.st_mode & (S_IWGRP | S_IWOTH))) continue;
        const bool last = i + 1 == chain.size();
        if (last || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)) return false;
    }
    return !chain.empty();
}

}  // namespace

bool only_admins_can_write(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || path.empty()) return false;
    const fs::path resolved = fs::canonical(absolute, ec);
    if (ec) return false;
    return entries_trusted(absolute) && entries_trusted(resolved);
}

}  // namespace kelvane::platform
