// Windows files: atomic replacement, reading, free space, the shell's open action.
#include "core/access_rules.hpp"
#include "core/platform.hpp"
#include "core/platform/win32.hpp"
#include "core/platform_acl.hpp"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <random>
#include <fcntl.h>
#include <io.h>

namespace kelvane::platform {

namespace fs = std::filesystem;
using namespace win32;

namespace {
std::string secret_file_sddl() { return access::to_sddl(access::secret_file_list()); }
}  // namespace

bool write_file_atomic_with(const fs::path& path, FileMode mode,
                            const std::function<bool(const std::function<bool(std::string_view)>& put)>& fill,
                            std::string* error) {
    // A secret (config.json: any local process can unprotect its password)
    // is SYSTEM's and the administrators' alone from its first byte.
    SECURITY_ATTRIBUTES secret_sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (mode == FileMode::Secret &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(secret_file_sddl()).c_str(), SDDL_REVISION_1,
                                                              &secret_sa.lpSecurityDescriptor, nullptr))
        secret_sa.lpSecurityDescriptor = nullptr;
    struct SdGuard {
        void* p;
        ~SdGuard() {
            if (p) LocalFree(p);
        }
    } sd_guard{secret_sa.lpSecurityDescriptor};
    if (mode == FileMode::Secret && !secret_sa.lpSecurityDescriptor) {
        if (error) *error = error_text(GetLastError()) + ": " + path_text(path);
        return false;
    }
    auto fail = [&](DWORD code) {
        if (error) *error = error_text(code) + ": " + path_text(path);
        return false;
    };
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(L".");
    // An unpredictable name: users may add files to the data folder, and a
    // name made there first would block every write.
    fs::path tmp;
    Owned file;
    static std::random_device random;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        wchar_t suffix[40];
        std::swprintf(suffix, 40, L".tmp-%08x%08x", static_cast<unsigned>(random()), static_cast<unsigned>(random()));
        tmp = dir / (L"." + path.filename().wstring() + suffix);
        file = Owned(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, secret_sa.lpSecurityDescriptor ? &secret_sa : nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!file) return fail(GetLastError());
    auto abandon = [&](DWORD code) {
        file.reset();
        DeleteFileW(tmp.c_str());
        return fail(code);
    };
    DWORD write_error = ERROR_SUCCESS;
    const auto put = [&](std::string_view data) {
        size_t done = 0;
        while (write_error == ERROR_SUCCESS && done < data.size()) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(file.get(), data.data() + done, chunk, &wrote, nullptr)) write_error = GetLastError();
            done += wrote;
        }
        return write_error == ERROR_SUCCESS;
    };
    const bool filled = fill(put);
    if (write_error != ERROR_SUCCESS) return abandon(write_error);
    if (!filled) return abandon(ERROR_CANCELLED);
    if (!FlushFileBuffers(file.get())) return abandon(GetLastError());
    file.reset();
    // A reader that has the target open without delete sharing blocks the
    // replacement for a moment; try again briefly before giving up.
    DWORD code = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        code = GetLastError();
        if (code != ERROR_SHARING_VIOLATION && code != ERROR_ACCESS_DENIED && code != ERROR_LOCK_VIOLATION) break;
        Sleep(20);
    }
    DeleteFileW(tmp.c_str());
    return fail(code);
}

bool write_file_atomic(const fs::path& path, std::string_view data, FileMode mode, std::string* error) {
    return write_file_atomic_with(path, mode, [&](const auto& put) { return put(data); }, error);
}

namespace {

// A handle is kept only for a file on a disk: not a pipe, a console or
// another device name, not a folder, not a reparse point (opened itself).
bool keep_if_regular(HANDLE h, std::string* why) {
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        if (why) *why = type == FILE_TYPE_PIPE ? "nie jest zwyklym plikiem (potok)" : "nie jest zwyklym plikiem (urzadzenie)";
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        if (why) *why = error_text(GetLastError());
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (why) *why = "punkt ponownej analizy (dowiazanie) - nie otwieram";
        return false;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (why) *why = "nie jest zwyklym plikiem (folder)";
        return false;
    }
    return true;
}

}  // namespace

std::FILE* open_read_regular(const fs::path& path, std::string* why, bool follow_links) {
    if (why) why->clear();
    // Full sharing, so a reader never stands in the way of a writer's replacement.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (why && code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) *why = error_text(code);
        return nullptr;
    }
    if (!keep_if_regular(h, why)) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        if (why) *why = "_open_osfhandle";
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "rb");
    if (!f) {
        _close(fd);
        if (why) *why = "_fdopen";
    }
    return f;
}

bool is_link(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

namespace {

// A file someone else made first in a folder we write (the data folder lets
// users add files), or a second name of another file, is not ours to
// append to.
const char* foreign_file(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    if (info.nNumberOfLinks > 1) return "more than one hard link";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
        ERROR_SUCCESS)
        return nullptr;  // no security information (FAT): nothing to judge
    std::string text;
    LPWSTR wide = nullptr;
    if (owner && ConvertSidToStringSidW(owner, &wide)) {
        text = narrow(wide);
        LocalFree(wide);
    }
    LocalFree(sd);
    const auto trusted = access::trusted_owners(own_account_sid());
    if (std::find(trusted.begin(), trusted.end(), text) == trusted.end()) return "owned by another account";
    return nullptr;
}

}  // namespace

std::FILE* open_append_no_follow(const fs::path& path, std::string* error) {
    auto fail = [&](const std::string& what) -> std::FILE* {
        if (error) *error = what + ": " + path_text(path);
        return nullptr;
    };
    // The link itself is opened, never what it points to, and then refused.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(error_text(GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        const DWORD code = GetLastError();
        CloseHandle(h);
        return fail(error_text(code));
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return fail("reparse point");
    }
    if (std::string why; !keep_if_regular(h, &why)) {
        CloseHandle(h);
        return fail(why);
    }
    if (const char* why = foreign_file(h, info)) {
        CloseHandle(h);
        return fail(why);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        CloseHandle(h);
        return fail("_open_osfhandle");
    }
    std::FILE* f = _fdopen(fd, "ab");
    if (!f) {
        _close(fd);  // and the handle with it
        return fail("_fdopen");
    }
    return f;
}

std::optional<std::uint64_t> free_bytes(const std::string& root) {
    ULARGE_INTEGER avail{}, total{}, free_all{};
    if (!GetDiskFreeSpaceExW(widen(root).c_str(), &avail, &total, &free_all)) return std::nullopt;
    return static_cast<std::uint64_t>(avail.QuadPart);
}

bool open_with_default_app(const fs::path& file, std::string* error) {
    const auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (rc > 32) return true;
    if (error) *error = error_text(GetLastError()) + ": " + path_text(file);
    return false;
}

}  // namespace kelvane::platform
