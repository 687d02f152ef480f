#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kelvane;
namespace fs = std::filesystem;

#ifndef _WIN32
// A temporary folder that cannot be made ends the test with the reason
// instead of trying other names for ever (TMPDIR in a folder the test's
// account may not write, as some administrators set it).
TEST(TestKit, ATemporaryFolderThatCannotBeMadeEndsTheTestWithTheReason) {
    test::TempDir dir;
    test::write_text(dir.file("a-file"), "x");
    const struct {
        const char* what;
        fs::path tmpdir;
        const char* reason;
    } cases[] = {
        {"TMPDIR missing", dir.file("missing"), "no temporary folder"},
        {"TMPDIR a file", dir.file("a-file"), "no temporary folder"},
        // Not writable even for root.
        {"TMPDIR not writable", "/proc", "cannot make a temporary folder /proc/kelvane-test-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScopedEnv env("TMPDIR", c.tmpdir.string());
        try {
            test::TempDir made;
            ADD_FAILURE() << "made " << made.path();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}
#endif
