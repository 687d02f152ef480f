// The data directory's access lists, judged against simulated lists the way
// the system's access check would judge them.
#include "core/access_rules.hpp"

#include <gtest/gtest.h>

using namespace kelvane::access;

namespace {

const std::string ALICE = "S-1-5-21-1-2-3-1001";  // an ordinary user
const std::string ADMIN = "S-1-5-21-1-2-3-500";
// USER models a standard signed-in token as a plain list of identifiers: the user plus the Users,
// Authenticated Users and Everyone groups. rights_of judges a list against all of them together.
const std::vector<std::string> USER{ALICE, std::string(SID_USERS), std::string(SID_AUTHENTICATED_USERS),
                                    std::string(SID_EVERYONE)};
// SERVICE includes Everyone, so any entry naming Everyone would also count toward the service's
// rights.
const std::vector<std::string> SERVICE{std::string(SID_SYSTEM), std::string(SID_ADMINISTRATORS),
                                       std::string(SID_EVERYONE)};
// TRUSTED leaves Everyone out, because a right that Everyone holds is held by every user.
const std::vector<std::string> TRUSTED{std::string(SID_SYSTEM), std::string(SID_ADMINISTRATORS)};

// True only when every bit of wanted is present. For example, rights 0b0110 with wanted 0b0010
// gives true, but wanted 0b0011 gives false. A wanted of 0 is always true.
bool can(std::uint32_t rights, std::uint32_t wanted) { return (rights & wanted) == wanted; }

// What a folder made under ProgramData inherits on a default Windows install.
AccessList program_data_default() {
    // Owner and entries are set by hand, so the inherited default can be compared with the list
    // the program applies.
    AccessList l;
    l.owner = std::string(SID_ADMINISTRATORS);
    // The first field of each entry is allow (true) or deny (false). The second Users entry adds
    // FILE_APPEND_DATA, which on a folder is the right to create subfolders.
    l.aces = {
        {true, std::string(SID_SYSTEM), FILE_ALL_ACCESS, true, true, false, true},
        {true, std::string(SID_ADMINISTRATORS), FILE_ALL_ACCESS, true, true, false, true},
        {true, std::string(SID_CREATOR_OWNER), FILE_ALL_ACCESS, true, true, true, true},
        {true, std::string(SID_USERS), READ_AND_EXECUTE, true, true, false, true},
        {true, std::string(SID_USERS), FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES,
         false, true, false, true},
    };
    return l;
}

AccessList data_dir() {
    // The owner is set explicitly because rights_of gives an owner rights of its own, so the
    // checks below depend on it.
    AccessList l = data_dir_list();
    l.owner = std::string(SID_ADMINISTRATORS);
    return l;
}

}  // namespace

TEST(DataDirAccess, UsersReadAndAddFilesButNeitherFoldersNorDeletions) {
    // On a folder, FILE_WRITE_DATA is the right to add files, which users need for the check-now
    // flag. FILE_APPEND_DATA would let them add subfolders, which they must not have.
    const auto users = rights_of(data_dir(), USER);
    EXPECT_TRUE(can(users, FILE_READ_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES));
    EXPECT_TRUE(can(users, FILE_WRITE_DATA)) << "the check-now flag";
    // std::hex makes a failing mask print in hex.
    for (auto forbidden : {FILE_APPEND_DATA, FILE_DELETE_CHILD, DELETE, WRITE_DAC, WRITE_OWNER, FILE_WRITE_ATTRIBUTES})
        EXPECT_FALSE(can(users, forbidden)) << std::hex << forbidden;
    EXPECT_TRUE(can(rights_of(data_dir(), SERVICE), FILE_ALL_ACCESS));
    // Adding names is harmless; removing or taking over what is there is not.
    EXPECT_TRUE(only_trusted_may(data_dir(), FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER,
                                 TRUSTED));
    // This is false because Users hold FILE_WRITE_DATA on the folder, and Users are outside
    // TRUSTED.
    EXPECT_FALSE(only_trusted_may(data_dir(), FILE_WRITE_DATA, TRUSTED));
}

TEST(DataDirAccess, WhatProgramDataHandsDownLetsUsersPlantFolders) {
    // Contrast: a folder left with the inherited default lets users create subfolders, while
    // data_dir's own list takes that right away.
    const auto inherited = program_data_default();
    EXPECT_TRUE(can(rights_of(inherited, USER), FILE_APPEND_DATA));
    EXPECT_FALSE(only_trusted_may(inherited, FILE_APPEND_DATA, TRUSTED));
    EXPECT_FALSE(can(rights_of(data_dir(), USER), FILE_APPEND_DATA));
}

TEST(DataDirAccess, FilesOfTheServiceAreReadOnlyForUsers) {
    for (const std::string& writer : {std::string(SID_SYSTEM), std::string(SID_ADMINISTRATORS)}) {
        // For a file written by the service or by an administrator, users keep read access but get
        // none of the bits in CHANGE_RIGHTS.
        const auto file = list_of_new_file(data_dir(), writer);  // state.json, smart_data.json, the log
        const auto users = rights_of(file, USER);
        EXPECT_TRUE(can(users, FILE_READ_DATA)) << writer;
        // Comparing against 0 requires every bit of CHANGE_RIGHTS to be absent, not just some of
        // them.
        EXPECT_EQ(users & CHANGE_RIGHTS, 0u) << writer;
        EXPECT_TRUE(only_trusted_may(file, CHANGE_RIGHTS, TRUSTED)) << writer;
    }
}

TEST(DataDirAccess, AFileAUserAddsIsTheirsAndNeverTrusted) {
    // When Alice creates the file, her own rights let her write and delete it. That is why such a
    // file must never pass only_trusted_may.
    const auto flag = list_of_new_file(data_dir(), ALICE);
    EXPECT_TRUE(can(rights_of(flag, USER), FILE_WRITE_DATA | DELETE)) << "a flag written through a temporary file";
    EXPECT_FALSE(only_trusted_may(flag, CHANGE_RIGHTS, TRUSTED)) << "e.g. a config.json planted before the wizard ran";
    // The service removes it through the folder, whatever the file's own list.
    EXPECT_TRUE(can(rights_of(data_dir(), SERVICE), FILE_DELETE_CHILD));
    // Another user's file stays out of Alice's reach.
    const auto bobs = list_of_new_file(data_dir(), "S-1-5-21-1-2-3-1002");
    EXPECT_EQ(rights_of(bobs, USER) & CHANGE_RIGHTS, 0u);
}

TEST(SecretFileAccess, OnlySystemAndAdministratorsEvenToRead) {
    AccessList config = secret_file_list();
    config.owner = std::string(SID_ADMINISTRATORS);
    // Users get no rights at all, not even read, so the config stays hidden from them.
    EXPECT_EQ(rights_of(config, USER), 0u);
    EXPECT_TRUE(can(rights_of(config, SERVICE), FILE_ALL_ACCESS));
    EXPECT_TRUE(only_trusted_may(config, CHANGE_RIGHTS, TRUSTED));
    // protected_ keeps the folder's inheritable entries from being added to this list.
    EXPECT_TRUE(config.protected_) << "nothing from the folder may widen it";
}

TEST(AccessCheck, DenialsOrderOwnersAndMissingLists) {
    AccessList l;
    l.owner = std::string(SID_ADMINISTRATORS);
    // The first entry matching a bit decides that bit. Deny write to Alice followed by allow
    // read|write to Users yields read only. With the order swapped, both bits are granted before
    // the deny is reached.
    l.aces = {{false, ALICE, FILE_WRITE_DATA, false, false, false, false},
              {true, std::string(SID_USERS), FILE_READ_DATA | FILE_WRITE_DATA, false, false, false, false}};
    EXPECT_EQ(rights_of(l, USER), FILE_READ_DATA) << "a denial before a grant wins";
    std::swap(l.aces[0], l.aces[1]);
    EXPECT_EQ(rights_of(l, USER), FILE_READ_DATA | FILE_WRITE_DATA) << "a grant before a denial wins";

    AccessList owned;
    owned.owner = ALICE;
    // With no entries at all, the owner still gets READ_CONTROL and WRITE_DAC from rights_of, so
    // owning a list means being able to change it.
    EXPECT_EQ(rights_of(owned, USER), READ_CONTROL | WRITE_DAC) << "an owner may always rewrite the list";
    EXPECT_FALSE(only_trusted_may(owned, WRITE_DAC, TRUSTED)) << "owned by a user";

    AccessList none;
    none.owner = std::string(SID_SYSTEM);
    // has_dacl false means there is no list at all. Every token then gets full access, and nothing
    // is limited to TRUSTED.
    none.has_dacl = false;
    EXPECT_EQ(rights_of(none, USER), FILE_ALL_ACCESS);
    EXPECT_FALSE(only_trusted_may(none, FILE_WRITE_DATA, TRUSTED));

    AccessList below_only = data_dir();
    // Per the expectation, an inherit-only entry grants nothing on the folder itself and does not
    // count against only_trusted_may.
    below_only.aces = {{true, std::string(SID_USERS), FILE_ALL_ACCESS, true, true, true, false}};
    EXPECT_EQ(rights_of(below_only, USER), 0u) << "an inherit-only entry does not apply here";
    EXPECT_TRUE(only_trusted_may(below_only, CHANGE_RIGHTS, TRUSTED));
}

TEST(AccessLists, DescriptorTextNamesEveryEntryWithItsInheritance) {
    // The strings must match exactly. "P" after "D:" marks a protected list, "OICI" marks entries
    // that files and subfolders inherit, and "OIIO" marks one that applies only to files below.
    EXPECT_EQ(to_sddl(secret_file_list()), "O:S-1-5-32-544D:P(A;;0x1f01ff;;;S-1-5-18)(A;;0x1f01ff;;;S-1-5-32-544)");
    EXPECT_EQ(to_sddl(data_dir_list()),
              "O:S-1-5-32-544D:P(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1f01ff;;;S-1-5-32-544)(A;OICI;0x1200a9;;;S-1-5-32-545)"
              "(A;;0x100002;;;S-1-5-32-545)(A;OIIO;0x1f01ff;;;S-1-3-0)");
    EXPECT_EQ(to_sddl(install_dir_list()),
              "O:S-1-5-32-544D:P(A;OICI;0x1f01ff;;;S-1-5-18)(A;OICI;0x1f01ff;;;S-1-5-32-544)(A;OICI;0x1200a9;;;S-1-5-32-545)");
    // With the owner cleared there is no "O:" part. The inherited entries of the default list are
    // left out, which leaves a bare "D:".
    AccessList no_owner = program_data_default();
    no_owner.owner.clear();
    EXPECT_EQ(to_sddl(no_owner), "D:") << "inherited entries are the system's to add; no owner, none named";
}

TEST(DataDirOwner, EveryListWeApplyMakesAdministratorsTheOwner) {
    for (const AccessList& l : {data_dir_list(), secret_file_list(), install_dir_list()}) {
        EXPECT_EQ(l.owner, SID_ADMINISTRATORS);
        // FILE_WRITE_DATA is masked off because Users keep add-file on the data folder.
        EXPECT_TRUE(only_trusted_may(l, CHANGE_RIGHTS & ~FILE_WRITE_DATA, TRUSTED));
    }
    // A folder Alice made before the install: she owns it and may rewrite its
    // list whatever entries it holds, so the entries alone prove nothing.
    AccessList planted = data_dir_list();
    // Ownership alone hands Alice WRITE_DAC, so an owner outside TRUSTED fails the check whatever
    // the entries say.
    planted.owner = ALICE;
    EXPECT_TRUE(can(rights_of(planted, USER), WRITE_DAC));
    EXPECT_FALSE(only_trusted_may(planted, WRITE_DAC, TRUSTED));
}

TEST(DataDirOwner, ALinkOrAFolderOfAnUntrustedOwnerIsMadeAgain) {
    const std::string service_account = "S-1-5-21-9-9-9-1000";  // Wine runs the service as its one user
    // The first FolderFacts field marks a junction and the second is the owner read from the
    // folder. A folder is Secure only when it is not a junction and its owner is in the trusted
    // set.
    const auto trusted = trusted_owners(service_account);
    struct Case {
        const char* what;
        FolderFacts facts;
        FolderVerdict verdict;
    };
    const Case cases[] = {
        {"made by the installer", {false, std::string(SID_ADMINISTRATORS)}, FolderVerdict::Secure},
        {"made by the service", {false, std::string(SID_SYSTEM)}, FolderVerdict::Secure},
        {"owned by TrustedInstaller", {false, std::string(SID_TRUSTED_INSTALLER)}, FolderVerdict::Secure},
        {"made by the account the service runs as", {false, service_account}, FolderVerdict::Secure},
        {"made first by a user", {false, ALICE}, FolderVerdict::Recreate},
        {"owned by Users", {false, std::string(SID_USERS)}, FolderVerdict::Recreate},
        {"no owner could be read", {false, ""}, FolderVerdict::Recreate},
        {"a junction, even of a trusted owner", {true, std::string(SID_ADMINISTRATORS)}, FolderVerdict::Recreate},
        {"a junction of a user", {true, ALICE}, FolderVerdict::Recreate},
    };
    for (const auto& c : cases) EXPECT_EQ(data_dir_verdict(c.facts, trusted), c.verdict) << c.what;
    // trusted_owners("") omits the service account, so the same folder is now Recreate.
    EXPECT_EQ(data_dir_verdict({false, service_account}, trusted_owners("")), FolderVerdict::Recreate);
}

// Whether the settings window can do its work (read config.json, replace it
// as a writer does) with the token it runs with.
TEST(SettingsAccess, ReadAndReplaceConfigByToken) {
    // Each Token holds enabled identifiers and then deny-only ones. admin_unelevated has
    // Administrators only as deny-only, so allow entries for Administrators do not apply to it.
    const Token users_only{USER, {}};
    const Token admin_unelevated{{ADMIN, std::string(SID_USERS), std::string(SID_AUTHENTICATED_USERS),
                                  std::string(SID_EVERYONE)},
                                 {std::string(SID_ADMINISTRATORS)}};
    const Token admin_elevated{{ADMIN, std::string(SID_ADMINISTRATORS), std::string(SID_USERS),
                                std::string(SID_AUTHENTICATED_USERS), std::string(SID_EVERYONE)},
                               {}};
    const Token system{SERVICE, {}};
    const AccessList config = secret_file_list();
    const AccessList alices_config = list_of_new_file(data_dir(), ALICE);
    struct Case {
        const char* what;
        std::optional<AccessList> file;
        Token token;
        bool may;
    };
    // A nullopt file stands for a config.json that does not exist yet. Alice's own planted file
    // passes here even though only_trusted_may rejects it in another test.
    const Case cases[] = {
        {"user, admin-only file", config, users_only, false},
        {"administrator unelevated (deny-only), admin-only file", config, admin_unelevated, false},
        {"administrator elevated", config, admin_elevated, true},
        {"system", config, system, true},
        {"user, no file: a file of the user's would not be trusted", std::nullopt, users_only, false},
        {"administrator unelevated, no file", std::nullopt, admin_unelevated, false},
        {"administrator elevated, no file", std::nullopt, admin_elevated, true},
        {"the user's own planted file", alices_config, users_only, true},
    };
    for (const auto& c : cases) EXPECT_EQ(may_read_and_replace(data_dir(), c.file, c.token), c.may) << c.what;
    // What the window asked before: may this account add a file to the folder?
    // Every user may (the check-now flag), so that probe never asked for rights.
    EXPECT_TRUE(rights_of_token(data_dir(), users_only) & FILE_WRITE_DATA);
    // A deny entry holds for a deny-only identifier too.
    AccessList denied = config;
    // Inserting at the front puts the deny ahead of every grant, so first match decides it for
    // both tokens.
    denied.aces.insert(denied.aces.begin(), {false, std::string(SID_ADMINISTRATORS), FILE_READ_DATA, false, false, false, false});
    // Even though the unelevated token holds Administrators only as deny-only, the deny still
    // removes FILE_READ_DATA.
    EXPECT_EQ(rights_of_token(denied, admin_unelevated) & FILE_READ_DATA, 0u);
    EXPECT_EQ(rights_of_token(denied, admin_elevated) & FILE_READ_DATA, 0u);
}
