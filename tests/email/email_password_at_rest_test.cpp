// The SMTP password at rest on Linux: config.json is owner-only from its
// first byte. inotify reports every change of a file's mode (IN_ATTRIB) and
// every name the writer creates; a file whose mode is never changed after it
// is created keeps, for its whole life, the mode it has at the end.
#include "core/config.hpp"
#include "core/paths.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

struct Event {
    uint32_t mask;
    std::string name;
};

class FolderWatch {
public:
    explicit FolderWatch(const fs::path& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(),
                                    IN_CREATE | IN_ATTRIB | IN_MODIFY | IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO),
                  0);
    }
    ~FolderWatch() { close(fd_); }
    // Everything queued so far (the queue keeps events the test reads late).
    std::vector<Event> events() {
        std::vector<Event> list;
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                list.push_back({e->mask, e->len ? std::string(e->name) : ""});
                p += sizeof(inotify_event) + e->len;
            }
        }
        return list;
    }

private:
    int fd_ = -1;
};

json config_with_password() {
    json doc = DEFAULT_CONFIG();
    doc["email"]["username"] = "kelvane@example.test";
    doc["email"]["password"] = "Tajne-Haslo-7731";
    doc["email"]["to"] = {"admin@example.test"};
    return doc;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

}  // namespace

TEST(PasswordAtRest, ConfigIsOwnerOnlyFromItsFirstByteEvenWithAnOpenUmask) {
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing a world-readable file" : "first save");
        test::TempDataDir data;
        const fs::path config = paths().config_path;
        if (replacing) {
            test::write_text(config, "{}");
            chmod(config.c_str(), 0644);
        }
        const mode_t old_mask = umask(0);  // nothing narrows a careless mode
        FolderWatch watch(data.path());
        std::string error;
        const bool saved = save_config(config_with_password(), &error);
        umask(old_mask);
        ASSERT_TRUE(saved) << error;
        const auto events = watch.events();

        // The content went into a fresh temporary file that was renamed over
        // config.json; config.json itself was never opened or written.
        std::string temp;
        for (const Event& e : events) {
            if (e.mask & IN_CREATE) {
                EXPECT_TRUE(temp.empty()) << "second file created: " << e.name;
                temp = e.name;
            }
        }
        ASSERT_FALSE(temp.empty());
        ASSERT_NE(temp, config.filename().string());
        bool renamed = false;
        for (const Event& e : events) {
            // No mode change at all: not on the temporary file, not after the rename.
            EXPECT_FALSE(e.mask & IN_ATTRIB) << "mode changed on " << e.name;
            if (e.name == config.filename().string()) {
                EXPECT_FALSE(e.mask & (IN_OPEN | IN_MODIFY)) << "config.json written in place";
            }
            if ((e.mask & IN_MOVED_TO) && e.name == config.filename().string()) renamed = true;
        }
        EXPECT_TRUE(renamed);
        EXPECT_EQ(mode_of(config), 0600u);
        EXPECT_FALSE(fs::exists(data.file(temp)));
        EXPECT_EQ(config_password(load_config()["email"]), "Tajne-Haslo-7731");
    }
}
