/*
 * Builds the access lists for the data folder, the secret file and the install folder, renders
 * them as SDDL, and works out what a given set of SIDs may do under a list. rights_of_token and
 * rights_of walk the entries in order, so an earlier allow or deny of a bit wins over any later
 * one, and the owner always gains READ_CONTROL and WRITE_DAC. list_of_new_file predicts what a
 * file created in a folder inherits. may_read_and_replace, only_trusted_may and data_dir_verdict
 * build their checks on these results and on the trusted_owners set.
 */
#include "core/access_rules.hpp"

#include <algorithm>
#include <cstdio>

namespace kelvane::access {

namespace {

// Always an allow entry that is not inherited, so to_sddl writes it out; to_files, to_folders and
// inherit_only become the OI, CI and IO flags.
Ace grant(std::string_view sid, std::uint32_t mask, bool to_files, bool to_folders, bool inherit_only = false) {
    return Ace{true, std::string(sid), mask, to_files, to_folders, inherit_only, false};
}

bool holds(const std::vector<std::string>& sids, const std::string& sid) {
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

}  // namespace

AccessList data_dir_list() {
    AccessList l;
    l.owner = std::string(SID_ADMINISTRATORS);
    l.protected_ = true;  // what ProgramData hands down lets users add folders and more
    l.aces = {
        grant(SID_SYSTEM, FILE_ALL_ACCESS, true, true),
        grant(SID_ADMINISTRATORS, FILE_ALL_ACCESS, true, true),
        grant(SID_USERS, READ_AND_EXECUTE, true, true),
        // Users may add a file to this folder (not below it): the check-now flag.
        grant(SID_USERS, FILE_WRITE_DATA | SYNCHRONIZE, false, false),
        // ... and a file they add is theirs alone to change or remove.
        grant(SID_CREATOR_OWNER, FILE_ALL_ACCESS, true, false, true),
    };
    return l;
}

// No inheritance flags, and only SYSTEM and Administrators appear, so Users get no rights on the
// file at all.
AccessList secret_file_list() {
    AccessList l;
    l.owner = std::string(SID_ADMINISTRATORS);
    l.protected_ = true;
    l.aces = {grant(SID_SYSTEM, FILE_ALL_ACCESS, false, false), grant(SID_ADMINISTRATORS, FILE_ALL_ACCESS, false, false)};
    return l;
}

AccessList install_dir_list() {
    AccessList l;
    l.owner = std::string(SID_ADMINISTRATORS);
    l.protected_ = true;
    l.aces = {grant(SID_SYSTEM, FILE_ALL_ACCESS, true, true), grant(SID_ADMINISTRATORS, FILE_ALL_ACCESS, true, true),
              grant(SID_USERS, READ_AND_EXECUTE, true, true)};
    return l;
}

// An empty own_account is left out, so only the three fixed SIDs remain.
std::vector<std::string> trusted_owners(const std::string& own_account) {
    std::vector<std::string> out{std::string(SID_SYSTEM), std::string(SID_ADMINISTRATORS),
                                 std::string(SID_TRUSTED_INSTALLER)};
    if (!own_account.empty()) out.push_back(own_account);
    return out;
}

// A reparse point is rejected even when its owner is trusted.
FolderVerdict data_dir_verdict(const FolderFacts& facts, const std::vector<std::string>& trusted) {
    if (facts.reparse_point || !holds(trusted, facts.owner)) return FolderVerdict::Recreate;
    return FolderVerdict::Secure;
}

// A missing DACL grants everything. Order decides: allow 0x3 then deny 0x1 gives 0x3, while deny
// 0x1 then allow 0x3 gives 0x2. Deny-only SIDs match deny entries only. The owner bits are added
// last, even if an entry denied them.
std::uint32_t rights_of_token(const AccessList& list, const Token& token) {
    if (!list.has_dacl) return FILE_ALL_ACCESS;
    std::uint32_t granted = 0, denied = 0;
    for (const auto& a : list.aces) {
        if (a.inherit_only) continue;
        const bool enabled = holds(token.sids, a.sid);
        if (a.allow && enabled) granted |= a.mask & ~denied;
        else if (!a.allow && (enabled || holds(token.deny_only, a.sid))) denied |= a.mask & ~granted;
    }
    if (holds(token.sids, list.owner)) granted |= READ_CONTROL | WRITE_DAC;
    return granted;
}

// The folder must allow FILE_WRITE_DATA. With no existing file, only Administrators or SYSTEM
// pass. Otherwise the token needs read and write on the file, plus DELETE on the file or
// FILE_DELETE_CHILD on the folder.
bool may_read_and_replace(const AccessList& folder, const std::optional<AccessList>& file, const Token& token) {
    const std::uint32_t in_folder = rights_of_token(folder, token);
    if (!(in_folder & FILE_WRITE_DATA)) return false;  // the new file is made beside the old one
    if (!file) return holds(token.sids, std::string(SID_ADMINISTRATORS)) || holds(token.sids, std::string(SID_SYSTEM));
    const std::uint32_t on_file = rights_of_token(*file, token);
    const bool removable = (on_file & DELETE) || (in_folder & FILE_DELETE_CHILD);
    return (on_file & FILE_READ_DATA) && (on_file & FILE_WRITE_DATA) && removable;
}

// Mask is written in hex and the flags always come in OI, CI, IO order, e.g. grant(SID_USERS, m,
// true, true) becomes "(A;OICI;0x…;;;" followed by the SID and ")".
std::string to_sddl(const AccessList& list) {
    std::string out;
    if (!list.owner.empty()) out += "O:" + list.owner;
    out += "D:";
    if (list.protected_) out += "P";
    for (const auto& a : list.aces) {
        if (a.inherited) continue;  // the system adds those itself
        char mask[16];
        std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(a.mask));
        std::string flags;
        if (a.to_files) flags += "OI";
        if (a.to_folders) flags += "CI";
        if (a.inherit_only) flags += "IO";
        out += "(" + std::string(a.allow ? "A" : "D") + ";" + flags + ";" + mask + ";;;" + a.sid + ")";
    }
    return out;
}

// Only entries marked to_files are copied, so the data folder's Users write-data entry is dropped.
// An inherit-only CREATOR_OWNER entry becomes an effective entry for owner. Copies are marked
// inherited, which makes to_sddl skip them.
AccessList list_of_new_file(const AccessList& folder, const std::string& owner) {
    AccessList file;
    file.owner = owner;
    file.has_dacl = folder.has_dacl;
    for (const auto& a : folder.aces) {
        if (!a.to_files) continue;
        Ace copy = a;
        if (copy.sid == SID_CREATOR_OWNER) copy.sid = owner;
        copy.to_files = copy.to_folders = copy.inherit_only = false;
        copy.inherited = true;
        file.aces.push_back(copy);
    }
    return file;
}

// Same walk as rights_of_token, but every SID in sids counts for allow and deny alike.
std::uint32_t rights_of(const AccessList& list, const std::vector<std::string>& sids) {
    if (!list.has_dacl) return FILE_ALL_ACCESS;
    std::uint32_t granted = 0, denied = 0;
    for (const auto& a : list.aces) {
        if (a.inherit_only || !holds(sids, a.sid)) continue;
        if (a.allow) granted |= a.mask & ~denied;
        else denied |= a.mask & ~granted;
    }
    if (holds(sids, list.owner)) granted |= READ_CONTROL | WRITE_DAC;
    return granted;
}

// Only allow entries count; deny entries and inherit-only entries are ignored, and a missing DACL
// fails the check.
bool only_trusted_may(const AccessList& list, std::uint32_t mask, const std::vector<std::string>& trusted) {
    if (!holds(trusted, list.owner)) return false;  // an owner can always rewrite the list
    if (!list.has_dacl) return false;
    for (const auto& a : list.aces)
        if (a.allow && !a.inherit_only && (a.mask & mask) && !holds(trusted, a.sid)) return false;
    return true;
}

}  // namespace kelvane::access
