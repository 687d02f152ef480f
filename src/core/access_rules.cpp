#include "core/access_rules.hpp"

#include <algorithm>
#include <cstdio>

namespace kelvane::access {

namespace {

Ace grant(std::string_view sid, std::uint32_t mask, bool to_files, bool to_folders, bool inherit_only = false) {
    return Ace{true, std::string(sid), mask, to_files, to_folders, inherit_only, false};
}

bool holds(const std::vector<std::string>& sids, const std::string& sid) {
    return std::find(sids.begin(), sids.end(), sid) != sids.end();
}

}  // namespace

AccessList data_dir_list() {
    AccessList l;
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

AccessList secret_file_list() {
    AccessList l;
    l.protected_ = true;
    l.aces = {grant(SID_SYSTEM, FILE_ALL_ACCESS, false, false), grant(SID_ADMINISTRATORS, FILE_ALL_ACCESS, false, false)};
    return l;
}

std::string to_sddl(const AccessList& list) {
    std::string out = "D:";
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

bool only_trusted_may(const AccessList& list, std::uint32_t mask, const std::vector<std::string>& trusted) {
    if (!holds(trusted, list.owner)) return false;  // an owner can always rewrite the list
    if (!list.has_dacl) return false;
    for (const auto& a : list.aces)
        if (a.allow && !a.inherit_only && (a.mask & mask) && !holds(trusted, a.sid)) return false;
    return true;
}

}  // namespace kelvane::access
