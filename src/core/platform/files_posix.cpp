// POSIX files: atomic replacement, reading, free space, the desktop's open action.
#include "core/platform.hpp"
#include "core/platform/posix.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvane::platform {

namespace fs = std::filesystem;
using posix::errno_text;

bool write_file_atomic(const fs::path& path, std::string_view data, FileMode mode, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + path_text(path);
        return false;
    };
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp creates the file with mode 0600, so a secret is never readable by others.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text(errno));
    auto abandon = [&](int err) {
        close(fd);
        unlink(tmpl.c_str());
        return fail(errno_text(err));
    };
    if (mode == FileMode::Shared) {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) return abandon(errno);
    }
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) return abandon(errno);
    if (close(fd) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(errno_text(err));
    }
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        const int err = errno;
        unlink(tmpl.c_str());
        return fail(errno_text(err));
    }
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::FILE* open_append_no_follow(const fs::path& path, std::string* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        if (error) *error = (err == ELOOP ? std::string("symbolic link") : errno_text(err)) + ": " + path_text(path);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "ab");
    if (!f) {
        if (error) *error = errno_text(errno) + ": " + path_text(path);
        close(fd);
    }
    return f;
}

std::optional<std::uint64_t> free_bytes(const std::string& root) {
    struct statvfs st {};
    if (statvfs(root.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool open_with_default_app(const fs::path& file, std::string* error) {
    if (start_detached({"xdg-open", path_text(file)})) return true;
    if (error) *error = "xdg-open: " + path_text(file);
    return false;
}

}  // namespace kelvane::platform
