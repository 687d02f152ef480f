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

// The lists to put in place (owner left as it is).
AccessList data_dir_list();
AccessList secret_file_list();

// The list in the system's descriptor language (D:P(A;OICI;FA;;;SY)...),
// which the platform layer hands to the system as it is.
std::string to_sddl(const AccessList& list);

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
