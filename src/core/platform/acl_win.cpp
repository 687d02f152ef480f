// Access lists of the data directory and config.json on Windows.
#include "core/platform.hpp"
#include "core/platform_acl.hpp"

#include "core/platform/win32.hpp"

#include <aclapi.h>
#include <sddl.h>

namespace kelvane::platform {

using win32::error_text;

bool apply_access_list(const std::filesystem::path& path, const std::string& sddl, std::string* error) {
    const std::wstring text(sddl.begin(), sddl.end());  // the descriptor language is ASCII
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        if (error) *error = error_text(GetLastError());
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(sd, &control, &revision);
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
    what |= (control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    std::wstring name = path.wstring();
    const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
    if (rc != ERROR_SUCCESS) {
        if (error) *error = error_text(rc) + ": " + path_text(path);
        return false;
    }
    return true;
}

}  // namespace kelvane::platform
