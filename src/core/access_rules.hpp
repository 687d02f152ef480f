// Who may do what in the data directory on Windows, as plain records: the
// access lists the installer and the service put on the directory and on
// config.json, and the evaluation of a list for an account. Pure functions;
// the platform layer applies the lists (apply_access_list).
//
// The directory: SYSTEM and Administrators may do anything; Users may read
// everything and create files in the directory itself (the status window's
// check_now.flag) but not folders, and may neither change nor delete what
// they did not create. A file a user creates is the user's, which the
// service never trusts (it deletes the flag, and runs no program named by a
// config.json it does not own). config.json: SYSTEM and Administrators only,
// since the SMTP password inside can be unprotected by any local process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::access {

// Well-known account identifiers.
inline constexpr std::string_view SID_SYSTEM = "S-1-5-18";
inline constexpr std::string_view SID_ADMINISTRATORS = "S-1-5-32-544";
inline constexpr std::string_view SID_USERS = "S-1-5-32-545";
inline constexpr std::string_view SID_AUTHENTICATED_USERS = "S-1-5-11";
inline constexpr std::string_view SID_EVERYONE = "S-1-1-0";
inline constexpr std::string_view SID_CREATOR_OWNER = "S-1-3-0";
inline constexpr std::string_view SID_TRUSTED_INSTALLER =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// File and folder rights with their published values.
inline constexpr std::uint32_t FILE_READ_DATA = 0x0001;     // folder: list
inline constexpr std::uint32_t FILE_WRITE_DATA = 0x0002;    // folder: add a file
inline constexpr std::uint32_t FILE_APPEND_DATA = 0x0004;   // folder: add a subfolder
inline constexpr std::uint32_t FILE_READ_EA = 0x0008;
inline constexpr std::uint32_t FILE_WRITE_EA = 0x0010;
inline constexpr std::uint32_t FILE_EXECUTE = 0x0020;       // folder: traverse
inline constexpr std::uint32_t FILE_DELETE_CHILD = 0x0040;
inline constexpr std::uint32_t FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr std::uint32_t FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr std::uint32_t DELETE = 0x10000;
inline constexpr std::uint32_t READ_CONTROL = 0x20000;
inline constexpr std::uint32_t WRITE_DAC = 0x40000;
inline constexpr std::uint32_t WRITE_OWNER = 0x80000;
inline constexpr std::uint32_t SYNCHRONIZE = 0x100000;
inline constexpr std::uint32_t FILE_ALL_ACCESS = 0x1F01FF;
inline constexpr std::uint32_t READ_AND_EXECUTE =
    FILE_READ_DATA | FILE_READ_EA | FILE_EXECUTE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
// Rights that change an entry, or its access list or owner.
inline constexpr std::uint32_t CHANGE_RIGHTS = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;

struct Ace {
    bool allow = true;
    std::string sid;
    std::uint32_t mask = 0;
    bool to_files = false;      // inherited by files below (OI)
    bool to_folders = false;    // inherited by folders below (CI)
    bool inherit_only = false;  // applies below only (IO)
    bool inherited = false;     // came from the parent
};

struct AccessList {
    std::string owner;
    bool has_dacl = true;    // false: no list at all, everyone may do anything
    bool protected_ = false; // the parent's entries are not inherited
    std::vector<Ace> aces;
};

// The lists to put in place, owner Administrators: an owner may always
// rewrite the list, so whoever made the folder first must not stay it.
AccessList data_dir_list();
AccessList secret_file_list();
// The install folder wherever it lies (a /D= folder under C:\ or on a
// second volume inherits Modify for users): administrators change it,
// users read and run.
AccessList install_dir_list();

// The list in the system's descriptor language (O:S-1-5-32-544D:P(A;OICI;FA;;;SY)...),
// which the platform layer hands to the system as it is.
std::string to_sddl(const AccessList& list);

// Owners the service trusts: SYSTEM, Administrators, TrustedInstaller and
// the account it runs as.
std::vector<std::string> trusted_owners(const std::string& own_account);

// What the service, and the installer through it, does with the data folder
// it finds. A link (junction, mount point, symbolic link) or a folder whose
// owner is not trusted (a user may create C:\ProgramData\Kelvane before the
// install and keep the right to rewrite its list) is never used: it is moved
// aside and made again. Otherwise the list and owner are put in place.
enum class FolderVerdict { Secure, Recreate };
struct FolderFacts {
    bool reparse_point = false;
    std::string owner;
};
FolderVerdict data_dir_verdict(const FolderFacts& facts, const std::vector<std::string>& trusted);

// An account's token: the identifiers it holds; those present for denial
// only (an administrator's unelevated token holds Administrators so).
struct Token {
    std::vector<std::string> sids;
    std::vector<std::string> deny_only;
};
// The rights the token has through the list.
std::uint32_t rights_of_token(const AccessList& list, const Token& token);
// Whether the token may read config.json and replace it as a writer does
// (a new file in the folder, renamed over the old one). Without a file, only
// a token acting as Administrators (or SYSTEM) may make one: a file a user
// creates is the user's, and the service would not trust it.
bool may_read_and_replace(const AccessList& folder, const std::optional<AccessList>& file, const Token& token);

// The list a new file gets in `folder` when `owner` creates it.
AccessList list_of_new_file(const AccessList& folder, const std::string& owner);

// The rights an account holding the identifiers `sids` has through `list`,
// as the system's access check grants them (entries in order, a denial
// before a grant wins; the owner may always read and change the list).
std::uint32_t rights_of(const AccessList& list, const std::vector<std::string>& sids);

// True when no one but the trusted identifiers may do anything of `mask` to
// the entry, nor take it over as its owner.
bool only_trusted_may(const AccessList& list, std::uint32_t mask, const std::vector<std::string>& trusted);

}  // namespace kelvane::access
