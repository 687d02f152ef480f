// Who besides the administrators may change a file that is about to be run.
#include "core/platform.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// A file in a folder, both changeable only by us (and root), below /tmp.
struct Tree {
    // The folder and file paths are computed from root in declaration order, so root must stay
    // declared first; every later step builds on these three paths.
    test::TempDir root;
    fs::path folder = root.path() / "tool";
    fs::path file = folder / "run.exe";
    Tree() {
        fs::create_directories(folder);
        // Setting 0755 explicitly clears any group or other write bit the umask may have left, so
        // every test starts from a tree that only its owner (and root) can change.
        fs::permissions(root.path(), fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
        test::write_text(file, "#!/bin/sh\n");
        fs::permissions(file, fs::perms(0755));
    }
};

}  // namespace

TEST(OnlyAdminsCanWrite, FileAndFolderWritableByOthersFail) {
    Tree t;
    EXPECT_TRUE(platform::only_admins_can_write(t.file));
    EXPECT_TRUE(platform::only_admins_can_write(t.folder));
    // A path spelled with ".." must be judged like the file it resolves to, not refused for its
    // spelling.
    EXPECT_TRUE(platform::only_admins_can_write(t.root.path() / "tool" / ".." / "tool" / "run.exe"));

    const std::pair<fs::path, fs::perms> opened[] = {
        {t.file, fs::perms::group_write},
        {t.file, fs::perms::others_write},
        {t.folder, fs::perms::group_write},
        {t.root.path(), fs::perms::others_write},  // a folder above may be renamed away
    };
    // Each entry adds one write bit, expects refusal, then removes that bit and expects a pass
    // again, so that single bit is shown to be the cause and the later entries start from the same
    // safe tree.
    for (const auto& [path, perm] : opened) {
        SCOPED_TRACE(path);
        fs::permissions(path, perm, fs::perm_options::add);
        EXPECT_FALSE(platform::only_admins_can_write(t.file));
        fs::permissions(path, perm, fs::perm_options::remove);
        EXPECT_TRUE(platform::only_admins_can_write(t.file));
    }
}

TEST(OnlyAdminsCanWrite, StickyFolderAboveIsFineButNotAsTheFolderItself) {
    Tree t;
    // Mode 01777 lets anyone create entries in root, but the sticky bit keeps others from renaming
    // or deleting what they do not own, so the file's chain passes while root itself counts as
    // changeable by others.
    fs::permissions(t.root.path(), fs::perms(01777));  // like /tmp
    EXPECT_TRUE(platform::only_admins_can_write(t.file));
    EXPECT_FALSE(platform::only_admins_can_write(t.root.path()));
}

TEST(OnlyAdminsCanWrite, LinksAreJudgedByWhatTheyReach) {
    Tree t;
    const fs::path open_folder = t.root.path() / "open";
    fs::create_directories(open_folder);
    test::write_text(open_folder / "real.exe", "x");
    fs::permissions(open_folder, fs::perms(0777));
    fs::create_symlink(open_folder / "real.exe", t.folder / "link.exe");
    // The link sits in a safe folder, but its target lives in a 0777 folder, so the target's
    // folder decides and the check fails.
    EXPECT_FALSE(platform::only_admins_can_write(t.folder / "link.exe"));
    fs::create_symlink(t.file, t.folder / "good.exe");
    EXPECT_TRUE(platform::only_admins_can_write(t.folder / "good.exe"));
    // A link inside a folder anyone may write can be swapped for another one.
    fs::create_symlink(t.file, open_folder / "swappable.exe");
    // Here the target is the safe file, so only the open folder holding the link itself can cause
    // the refusal.
    EXPECT_FALSE(platform::only_admins_can_write(open_folder / "swappable.exe"));
}

TEST(OnlyAdminsCanWrite, MissingPathOrForeignOwnerFails) {
    Tree t;
    EXPECT_FALSE(platform::only_admins_can_write(t.folder / "absent.exe"));
    EXPECT_FALSE(platform::only_admins_can_write(""));
    // Changing the owner needs root, so unprivileged runs stop after the two checks above, which
    // need no privilege.
    if (geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
    ASSERT_EQ(chown(t.file.c_str(), 65534, 65534), 0);  // nobody
    EXPECT_FALSE(platform::only_admins_can_write(t.file));
}

#endif
