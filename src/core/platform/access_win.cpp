// Windows rights: who may change a file or folder, from its access list.
#include "core/platform.hpp"
#include "core/platform/win32.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace kelvane::platform {

namespace fs = std::filesystem;
using namespace win32;

namespace {

struct LocalMem {
    void* p = nullptr;
    ~LocalMem() {
        if (p) LocalFree(p);
    }
};

// Administrators, SYSTEM, TrustedInstaller and the account running us.
class TrustedSids {
public:
    TrustedSids() {
        add_well_known(WinBuiltinAdministratorsSid);
        add_well_known(WinLocalSystemSid);
        PSID ti = nullptr;
        if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &ti)) {
            sids_.emplace_back(static_cast<BYTE*>(ti), static_cast<BYTE*>(ti) + GetLengthSid(ti));
            LocalFree(ti);
        }
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            DWORD size = 0;
            GetTokenInformation(token, TokenUser, nullptr, 0, &size);
            std::vector<BYTE> buf(size);
            if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
                const PSID me = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
                sids_.emplace_back(static_cast<BYTE*>(me), static_cast<BYTE*>(me) + GetLengthSid(me));
            }
            CloseHandle(token);
        }
    }
    bool contains(PSID sid) const {
        if (!sid || !IsValidSid(sid)) return false;
        for (const auto& s : sids_)
            if (EqualSid(sid, const_cast<BYTE*>(s.data()))) return true;
        return false;
    }

private:
    void add_well_known(WELL_KNOWN_SID_TYPE type) {
        DWORD size = SECURITY_MAX_SID_SIZE;
        std::vector<BYTE> buf(size);
        if (CreateWellKnownSid(type, nullptr, buf.data(), &size)) {
            buf.resize(size);
            sids_.push_back(std::move(buf));
        }
    }
    std::vector<std::vector<BYTE>> sids_;
};

// Rights that let an account change an entry itself, or its security.
constexpr ACCESS_MASK ENTRY_WRITE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                           DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// Above the entry, adding new names is harmless (the counterpart of a sticky
// folder); removing or renaming what is there, or taking the folder over, is not.
constexpr ACCESS_MASK ANCESTOR_WRITE_RIGHTS = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

bool entry_trusted(const fs::path& entry, ACCESS_MASK dangerous, const TrustedSids& trusted) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    LocalMem sd;
    const DWORD rc = GetNamedSecurityInfoW(entry.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                           &dacl, nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(&sd.p));
    if (rc != ERROR_SUCCESS || !sd.p) return false;
    if (!trusted.contains(owner)) return false;  // an owner can always rewrite the access list
    if (!dacl) return false;                     // no list at all: everyone may do anything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // applies to entries below only
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;  // a kind we do not judge
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & dangerous) && !trusted.contains(const_cast<DWORD*>(&allowed->SidStart))) return false;
    }
    return true;
}

bool chain_trusted(const fs::path& path, const TrustedSids& trusted) {
    std::vector<fs::path> chain;
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        if (prefix == path.root_name()) continue;  // "C:" alone is not an entry
        chain.push_back(prefix);
    }
    for (size_t i = 0; i < chain.size(); ++i)
        if (!entry_trusted(chain[i], i + 1 == chain.size() ? ENTRY_WRITE_RIGHTS : ANCESTOR_WRITE_RIGHTS, trusted))
            return false;
    return !chain.empty();
}

}  // namespace

bool only_admins_can_write(const fs::path& path) {
    std::error_code ec;
    if (path.empty()) return false;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec || !fs::exists(absolute, ec)) return false;
    const TrustedSids trusted;
    if (!chain_trusted(absolute, trusted)) return false;
    // A link or junction on the way is judged where it points as well.
    const fs::path resolved = fs::canonical(absolute, ec);
    if (ec) return false;
    return resolved == absolute || chain_trusted(resolved, trusted);
}

}  // namespace kelvane::platform
