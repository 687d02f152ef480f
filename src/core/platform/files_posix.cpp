// POSIX files: atomic replacement, reading, free space, the desktop's open action.
#include "core/platform.hpp"
#include "core/platform/posix.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kelvane::platform {

namespace fs = std::filesystem;
using posix::errno_text;

// Writes to a temporary file beside the target, then renames it over the target, so readers see
// either the old or the new content. fill may call put any number of times and returns false to
// give up. On any failure the temporary is removed, and error gets the reason and the path.
bool write_file_atomic_with(const fs::path& path, FileMode mode,
                            const std::function<bool(const std::function<bool(std::string_view)>& put)>& fill,
                            std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + path_text(path);
        return false;
    };
    // rename replaces only within one filesystem, so the temporary goes in the target's folder; a
    // bare filename uses ".".
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // For example, "data/config.json" gives "data/.config.json.tmp-XXXXXX", and mkstemp replaces
    // the six X.
    std::string tmpl = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkstemp creates the file with mode 0600, so a secret is never readable by others.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return fail(errno_text(errno));
    // An err of 0 means fill itself declined, which is reported as an interrupted write.
    auto abandon = [&](int err) {
        close(fd);
        unlink(tmpl.c_str());
        return fail(err ? errno_text(err) : std::string("zapis przerwany"));
    };
    // Shared mode widens the 0600 from mkstemp to 0666 less the umask; for example, umask 022
    // gives 0644. umask can only be read by setting it, so the second call restores it.
    if (mode == FileMode::Shared) {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) return abandon(errno);
    }
    int write_error = 0;
    const auto put = [&](std::string_view data) {
        size_t done = 0;
        // write may write fewer bytes than asked, so this loops. EINTR is retried; any other error
        // is stored, and every later put returns false without writing.
        while (!write_error && done < data.size()) {
            const ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                write_error = errno;
                break;
            }
            done += static_cast<size_t>(n);
        }
        return write_error == 0;
    };
    const bool filled = fill(put);
    if (write_error) return abandon(write_error);
    if (!filled) return abandon(0);
    // fsync runs before the rename, so after a crash the name never points at unwritten data.
    if (fsync(fd) != 0) return abandon(errno);
    // fd is gone after close, so later failures unlink the temporary directly instead of calling
    // abandon.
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
    // Syncing the folder makes the rename durable. A failure here is ignored, because the
    // replacement has already happened.
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool write_file_atomic(const fs::path& path, std::string_view data, FileMode mode, std::string* error) {
    return write_file_atomic_with(path, mode, [&](const auto& put) { return put(data); }, error);
}

namespace {

// What a refused or failed open says: the link, the special file, the system's reason.
std::string open_failure(int err) {
    // O_NOFOLLOW fails with ELOOP on a symbolic link, so that case gets its own message.
    if (err == ELOOP) return "dowiazanie symboliczne - nie otwieram";
    return errno_text(err);
}

// An opened descriptor is kept only for a regular file; O_NONBLOCK, which
// kept the open itself from waiting on a FIFO or a device, is then cleared.
bool keep_if_regular(int fd, std::string* why) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        if (why) *why = errno_text(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why)
            *why = S_ISFIFO(st.st_mode)   ? "nie jest zwyklym plikiem (potok FIFO)"
                   : S_ISCHR(st.st_mode)  ? "nie jest zwyklym plikiem (urzadzenie znakowe)"
                   : S_ISBLK(st.st_mode)  ? "nie jest zwyklym plikiem (urzadzenie blokowe)"
                   : S_ISDIR(st.st_mode)  ? "nie jest zwyklym plikiem (folder)"
                   : S_ISSOCK(st.st_mode) ? "nie jest zwyklym plikiem (gniazdo)"
                                          : "nie jest zwyklym plikiem";
        return false;
    }
    // Clearing O_NONBLOCK lets later reads through the FILE block instead of failing with EAGAIN.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        if (why) *why = errno_text(errno);
        return false;
    }
    return true;
}

}  // namespace

std::FILE* open_read_regular(const fs::path& path, std::string* why, bool follow_links) {
    if (why) why->clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer. O_NOFOLLOW refuses a final
    // symbolic link unless follow_links is set.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int err = errno;
        // A missing file leaves why empty, so callers can tell absence from refusal.
        if (why && err != ENOENT) *why = open_failure(err);
        return nullptr;
    }
    if (!keep_if_regular(fd, why)) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        if (why) *why = errno_text(errno);
        close(fd);
    }
    return f;
}

bool is_link(const fs::path& path) {
    struct stat st {};
    // lstat examines the link itself; if lstat fails, the result is false.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::FILE* open_append_no_follow(const fs::path& path, std::string* error) {
    // An absent file is created with 0644 less the umask. Links, FIFOs and devices are refused as
    // append targets.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int err = errno;
        if (error) *error = (err == ELOOP ? std::string("symbolic link") : errno_text(err)) + ": " + path_text(path);
        return nullptr;
    }
    std::string why;
    if (!keep_if_regular(fd, &why)) {
        close(fd);
        if (error) *error = why + ": " + path_text(path);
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
    // f_bavail counts the blocks available to unprivileged users, in units of f_frsize; for
    // example, 1000 blocks of 4096 bytes gives 4096000.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

bool open_with_default_app(const fs::path& file, std::string* error) {
    // True means only that xdg-open was started, not that it opened the file.
    if (start_detached({"xdg-open", path_text(file)})) return true;
    if (error) *error = "xdg-open: " + path_text(file);
    return false;
}

}  // namespace kelvane::platform
