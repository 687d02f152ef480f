// Access lists of the data directory, config.json and the install folder on
// Windows.
#include "core/platform.hpp"
#include "core/platform_acl.hpp"

#include "core/platform/win32.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace kelvane::platform {

using win32::error_text;

namespace {

// Owns the security descriptor that the SDDL parser allocates and releases it with LocalFree when
// it goes out of scope; a null sd is left alone.
struct Descriptor {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ~Descriptor() {
        if (sd) LocalFree(sd);
    }
};

// Fills out.sd on success; on failure out.sd stays null, and the system's error text goes into
// error only when a target is given.
bool parse_sddl(const std::string& sddl, Descriptor& out, std::string* error) {
    const std::wstring text(sddl.begin(), sddl.end());  // the descriptor language is ASCII
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &out.sd, nullptr)) return true;
    if (error) *error = error_text(GetLastError());
    return false;
}

// Gives an empty string for a null SID or a failed conversion; otherwise the wide text is narrowed
// and the system's buffer is freed.
std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return {};
    std::string out = win32::narrow(text);
    LocalFree(text);
    return out;
}

// The entry itself, never what a link at its name points to.
HANDLE open_entry(const std::filesystem::path& path, DWORD access) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW return a handle to a folder; sharing
    // read, write and delete keeps the open from failing just because another process has the
    // entry open.
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The tag query is tried first; if it fails the older by-handle query is used, and if that fails
// too the entry counts as a reparse point, so callers refuse anything they cannot classify.
bool is_reparse_point(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
        return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    BY_HANDLE_FILE_INFORMATION info{};
    return !GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

// The owner, the access list and the protection flag all come from the one SDDL text and are
// written through a handle, so the link check and the change act on the same entry.
bool apply_access_list(const std::filesystem::path& path, const std::string& sddl, std::string* error) {
    Descriptor d;
    if (!parse_sddl(sddl, d, error)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(d.sd, &present, &dacl, &defaulted);
    PSID owner = nullptr;
    GetSecurityDescriptorOwner(d.sd, &owner, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(d.sd, &control, &revision);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    // The P flag of the SDDL decides whether the entry stops inheriting from its parent or takes
    // inherited entries back in.
    what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    // The owner is written only when the SDDL names one, and only then is WRITE_OWNER requested
    // when opening.
    if (owner) what |= OWNER_SECURITY_INFORMATION;

    const win32::Owned h(open_entry(path, READ_CONTROL | WRITE_DAC | (owner ? WRITE_OWNER : 0)));
    if (!h) {
        if (error) *error = error_text(GetLastError()) + ": " + path_text(path);
        return false;
    }
    // Checked on the opened handle rather than by name, so the entry tested is the one whose
    // rights are changed.
    if (is_reparse_point(h.get())) {
        if (error) *error = "link (punkt ponownej analizy) zamiast pliku lub folderu: " + path_text(path);
        return false;
    }
    const DWORD rc = SetSecurityInfo(h.get(), SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
    if (rc != ERROR_SUCCESS) {
        if (error) *error = error_text(rc) + ": " + path_text(path);
        return false;
    }
    return true;
}

// Returns nullopt only when the entry cannot be opened; a failed owner query still returns the
// result, with owner left as constructed.
std::optional<EntrySecurity> entry_security(const std::filesystem::path& path, std::string* error) {
    const win32::Owned h(open_entry(path, READ_CONTROL | FILE_READ_ATTRIBUTES));
    if (!h) {
        if (error) *error = error_text(GetLastError()) + ": " + path_text(path);
        return std::nullopt;
    }
    EntrySecurity out;
    out.reparse_point = is_reparse_point(h.get());
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) ==
        ERROR_SUCCESS) {
        out.owner = sid_text(owner);
        // The owner pointer points into sd, so it is turned into text before sd is freed.
        LocalFree(sd);
    }
    return out;
}

// The first query, with no buffer, only reports the size needed; an empty string means the token
// could not be opened or read.
std::string own_account_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const win32::Owned guard(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    if (!size || !GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
    return sid_text(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
}

// The access list is set at creation, so the folder never exists with only inherited rights; an
// existing folder or missing parent fails with the error text and the path.
bool create_folder_with_list(const std::filesystem::path& path, const std::string& sddl, std::string* error) {
    Descriptor d;
    if (!parse_sddl(sddl, d, error)) return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, d.sd, FALSE};
    if (CreateDirectoryW(path.c_str(), &sa)) return true;
    if (error) *error = error_text(GetLastError()) + ": " + path_text(path);
    return false;
}

}  // namespace kelvane::platform
