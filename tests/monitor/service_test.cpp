/*
 * Runs run_service_loop on its own thread against a temporary data directory and checks its log
 * lines, its check_now flag handling, its interval and config-error behaviour, and how it stops.
 * The hooks count passes instead of gathering disks and report nothing, so passes is the only
 * measure of work done. ServiceTiming shrinks a loop second to 200 µs, and LoopClock adds a slept
 * callback that sums the loop seconds waited, so tests can wait on loop time instead of wall time.
 * Each stop goes through the process-wide platform::request_stop and is cleared after join, so the
 * next loop started does not see it.
 */
#include "core/config.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "email/email.hpp"
#include "monitor/service.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace std::chrono_literals;

namespace {

// One loop second lasts 200 µs: a 30 s wait step takes 6 ms.
ServiceTiming fast() { return ServiceTiming{std::chrono::microseconds(200)}; }

// The loop's clock: seconds of wait steps passed so far.
struct LoopClock {
    // The counter is shared because the slept lambda is copied into each ServiceTiming and then
    // into the loop thread. It is atomic because the loop thread adds to it while the test reads
    // it.
    std::shared_ptr<std::atomic<long long>> seconds = std::make_shared<std::atomic<long long>>(0);
    ServiceTiming timing(ServiceTiming t = fast()) const {
        // Each call adds the n seconds of one wait step the loop has just slept.
        t.slept = [s = seconds](long long n) { *s += n; };
        return t;
    }
    long long now() const { return *seconds; }
};

struct Service {
    test::FakeSmartctl smartctl;
    // Atomic because the loop thread increments it while the test thread polls it.
    std::atomic<int> passes{0};
    CheckHooks hooks;
    std::thread thread;
    // Stays -1 until run_service_loop returns normally.
    int status = -1;
    // Catching here keeps an exception from escaping the thread, which would call std::terminate.
    // Tests rethrow it to check its type.
    std::exception_ptr failure;

    Service() {
        // Each call counts one pass and returns an empty record list, so the report and send hooks
        // always see no disks.
        hooks.gather_records = [this](const json&) {
            ++passes;
            return json::array();
        };
        hooks.text_report = hooks.html_report = [](const json&) { return std::string(); };
        hooks.send = [](const json&, const std::string&, const std::string&, const std::string&) {
            return email::SendOutcome{email::SendStatus::Accepted, ""};
        };
        // No drive has a known free space, so no free-space check has anything to act on.
        hooks.free_bytes = [](char) { return std::optional<unsigned long long>(); };
    }
    void start(ServiceTiming timing = fast()) {
        // The thread captures this, so the Service must be stopped or joined before it is
        // destroyed. A joinable std::thread terminates the program in its destructor.
        thread = std::thread([this, timing] {
            try {
                status = run_service_loop(timing, hooks);
            } catch (...) {
                failure = std::current_exception();
            }
        });
    }
    void stop() {
        platform::request_stop();
        thread.join();
        // Clearing only after join makes sure the loop saw the request before it disappears.
        platform::clear_stop_request();
    }
    void write_config(const json& extra = json::object()) {
        json cfg = smartctl.config();
        // Keys in extra override the fake's generated config one by one.
        for (const auto& [k, v] : extra.items()) cfg[k] = v;
        test::write_text(paths().config_path, json_dump(cfg, JsonStyle::Indent));
    }
};

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

size_t count(const test::LogCapture& log, const std::string& prefix) {
    size_t n = 0;
    // rfind(prefix, 0) == 0 is a starts-with test, so only lines beginning with the prefix are
    // counted.
    for (const auto& [level, text] : log.lines()) n += text.rfind(prefix, 0) == 0;
    return n;
}

}  // namespace

TEST(ServiceLoop, WaitsForTheConfigurationWithTwoWarnings) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    svc.start();
    // 3630 loop seconds pass before the second warning.
    ASSERT_TRUE(wait_until([&] { return count(log, "Nadal brak konfiguracji: ") == 1; }));
    // The first warning, which names the config path, is logged only once however long the wait
    // lasts.
    EXPECT_EQ(count(log, "Brak " + paths().config_path.string() + " - czekam na konfiguracje (uruchom kreator e-mail)..."), 1u);
    // No pass runs while the configuration is missing.
    EXPECT_EQ(svc.passes, 0);
    svc.write_config();
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 1; }));
    EXPECT_TRUE(log.has(LogLevel::Info, "Kelvane start. Interwal: 60 min"));
    svc.stop();
    // A loop ended by a stop request returns status 0.
    EXPECT_EQ(svc.status, 0);
    EXPECT_TRUE(log.has(LogLevel::Info, "Kelvane stop."));
}

TEST(ServiceLoop, CheckNowFlagEndsTheWaitAndIsRemoved) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    svc.write_config();
    const auto flag = paths().file("check_now.flag");
    test::write_text(flag, "1");  // left over from before the start
    const LoopClock clock;
    // With the leftover flag present at start, a second pass follows the first without the
    // 60-minute wait, and the flag file is deleted.
    svc.start(clock.timing());
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 2; }));
    EXPECT_FALSE(std::filesystem::exists(flag));
    EXPECT_TRUE(log.has(LogLevel::Info, "Wymuszono sprawdzenie (check_now)."));
    const long long from = clock.now();
    ASSERT_TRUE(wait_until([&] { return clock.now() >= from + 50; }));   // ten wait steps
    // 50 loop seconds are far short of the 3600 in the 60-minute interval, so a third pass can
    // only come from a flag.
    EXPECT_EQ(svc.passes, 2) << "the hour-long interval holds without a flag";
    test::write_text(flag, "1");
    // A flag written during the wait cuts it short and brings a third pass.
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 3; }));
    svc.stop();
}

TEST(ServiceLoop, IntervalZeroRunsPassesBackToBackAndFailedPassesAreLogged) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    // An interval of 0 starts the next pass right away, with no wait step between passes.
    svc.write_config({{"check_interval_minutes", 0}});
    svc.start();
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 3; }));
    // A malformed file fails the pass; the loop keeps the last good settings and goes on.
    test::write_text(paths().config_path, "{ broken");
    // Waiting for two failed-pass lines shows the loop keeps going after a failure instead of
    // ending.
    ASSERT_TRUE(wait_until([&] { return count(log, "Blad w cyklu sprawdzania: ") >= 2; }));
    svc.write_config({{"check_interval_minutes", 0}});
    const int before = svc.passes;
    // Once the file is valid again, passes resume.
    ASSERT_TRUE(wait_until([&] { return svc.passes > before; }));
    svc.stop();
    for (const auto& [level, text] : log.lines()) {
        if (text.rfind("Blad w cyklu sprawdzania: ", 0) == 0) {
            EXPECT_EQ(level, LogLevel::Error);
            // Each failed-pass line is logged at Error level and carries, after a line break, the
            // exception type name and its text.
            EXPECT_NE(text.find("\nkelvane::ConfigError: "), std::string::npos) << text;
        }
    }
}

TEST(ServiceLoop, MalformedConfigurationAtStartEndsTheService) {
    test::TempDataDir data;
    Service svc;
    // A value of the wrong type at start throws ConfigError out of the loop, so the thread ends on
    // its own and is joined without a stop.
    test::write_text(paths().config_path, R"({"check_interval_minutes": "often"})");
    svc.start();
    svc.thread.join();
    ASSERT_TRUE(svc.failure);
    EXPECT_THROW(std::rethrow_exception(svc.failure), ConfigError);
}

TEST(ServiceLoop, UnderTheServiceManagerAMalformedConfigurationIsWaitedOut) {
    test::TempDataDir data;
    test::LogCapture log;
    Service svc;
    const LoopClock clock;
    ServiceTiming timing = clock.timing();
    // With this flag set, a bad configuration at start is logged and waited out in config_step
    // steps instead of thrown.
    timing.wait_for_valid_config = true;
    test::write_text(paths().config_path, R"({"check_interval_minutes": "often"})");
    svc.start(timing);
    const std::string reason = "Blad konfiguracji przy starcie: ";
    ASSERT_TRUE(wait_until([&] { return count(log, reason) == 1; }));
    // Several config steps pass without a pass, an exit or a second line.
    const long long from = clock.now();
    // config_step is in loop seconds, so this waits for five config steps on the loop's clock.
    ASSERT_TRUE(wait_until([&] { return clock.now() >= from + 5 * timing.config_step; }));
    EXPECT_EQ(svc.passes, 0);
    EXPECT_FALSE(svc.failure);
    // Repeating the same error leaves the count at one. Only a different error text logs a new
    // line.
    EXPECT_EQ(count(log, reason), 1u) << "the same error is told once";
    test::write_text(paths().config_path, "{ broken");
    ASSERT_TRUE(wait_until([&] { return count(log, reason) == 2; })) << "a different error is told again";
    for (const auto& [level, text] : log.lines())
        if (text.rfind(reason, 0) == 0) {
            EXPECT_EQ(level, LogLevel::Error);
            EXPECT_NE(text.find(" - czekam na poprawiony plik"), std::string::npos) << text;
        }
    svc.write_config();
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 1; }));
    EXPECT_TRUE(log.has(LogLevel::Info, "Kelvane start. Interwal: 60 min"));
    svc.stop();
    EXPECT_EQ(svc.status, 0);
}

TEST(ServiceLoop, StopDuringTheWaitIsPrompt) {
    test::TempDataDir data;
    Service svc;
    svc.write_config();
    // A default ServiceTiming uses real seconds, so the wait after the first pass lasts an hour.
    // The stop must still return within 2 s, which means the wait checks for a stop request while
    // it sleeps.
    svc.start(ServiceTiming{});  // real seconds: an hour's wait
    ASSERT_TRUE(wait_until([&] { return svc.passes >= 1; }));
    const auto t0 = std::chrono::steady_clock::now();
    svc.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(svc.status, 0);
}

// Where the e-mail's TLS trust comes from, by system and by who started the
// monitor: the Windows service keeps the system's store whatever the
// machine's environment says, and a revocation server out of reach does not
// stop an alert on Windows.
TEST(ServiceTls, TrustStoreAndRevocationByContext) {
    // file and dir are sample settings, and none is the empty optional that stands for "not set".
    const std::optional<std::string> file = "C:\\certs\\bundle.pem", dir = "/etc/ssl/certs", none;
    struct Case {
        const char* what;
        bool windows, service;
        std::optional<std::string> cert_file, cert_dir;
        std::optional<std::string> ca_file, ca_dir;
        bool revoke_best_effort;
    };
    // Across these rows, revoke_best_effort follows only the windows flag. A Windows service drops
    // both settings. A Windows console run keeps the file but not the directory. Linux passes both
    // through. Empty strings are treated as unset.
    const Case cases[] = {
        {"Windows service: the system store only", true, true, file, dir, none, none, true},
        {"Windows console run: the bundle a person chose", true, false, file, dir, file, none, true},
        {"Windows, nothing set", true, false, none, none, none, none, true},
        {"Linux service: the unit's variables", false, true, file, dir, file, dir, false},
        {"Linux console", false, false, file, none, file, none, false},
        {"empty values count as unset", false, false, std::string(), std::string(), none, none, false},
    };
    for (const auto& c : cases) {
        const email::TlsTrust t = email::tls_trust(c.windows, c.service, c.cert_file, c.cert_dir);
        EXPECT_EQ(t.ca_file, c.ca_file) << c.what;
        EXPECT_EQ(t.ca_dir, c.ca_dir) << c.what;
        EXPECT_EQ(t.revoke_best_effort, c.revoke_best_effort) << c.what;
    }
    // The test process itself must not be taken as running under the service manager.
    EXPECT_FALSE(platform::under_service_manager()) << "a test is no service";
}

#ifdef _WIN32
#include "core/access_rules.hpp"
#include "core/platform_acl.hpp"
#include "monitor/data_folder.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

namespace {

// A folder link at `link` pointing at `target`; false where none can be made
// (a directory symbolic link needs a privilege or developer mode).
// A junction (what any user may make) at `link`; a directory symbolic link
// where that fails.
bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    // The mount-point reparse data is set on an existing empty directory, so the directory is made
    // first.
    if (!CreateDirectoryW(link.c_str(), nullptr)) return false;
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory handle, and
    // FILE_FLAG_OPEN_REPARSE_POINT opens the directory itself.
    HANDLE h = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
    const std::wstring print = std::filesystem::absolute(target).wstring();
    const USHORT sub_bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
    const USHORT print_bytes = static_cast<USHORT>(print.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER, mount point form: tag, length, reserved, four offsets, then both names.
    std::vector<BYTE> buf(8 + 8 + sub_bytes + 2 + print_bytes + 2, 0);
    auto put16 = [&](size_t at, USHORT v) { std::memcpy(buf.data() + at, &v, 2); };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, 4);
    // The length field excludes the 8-byte header. For a target "C:\t", the substitute is 8 wide
    // characters (16 bytes) and the print name 8 bytes, so the buffer is 8+8+16+2+8+2 = 44 bytes
    // and the field is 36.
    put16(4, static_cast<USHORT>(buf.size() - 8));
    put16(8, 0);
    put16(10, sub_bytes);
    // The print name's offset skips the substitute and its 2-byte terminator, which is 18 in the
    // example above.
    put16(12, static_cast<USHORT>(sub_bytes + 2));
    put16(14, print_bytes);
    // The buffer starts zeroed, so both terminators are already in place.
    std::memcpy(buf.data() + 16, substitute.data(), sub_bytes);
    std::memcpy(buf.data() + 16 + sub_bytes + 2, print.data(), print_bytes);
    DWORD returned = 0;
    const bool ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                                    &returned, nullptr);
    CloseHandle(h);
    // On failure the empty directory is removed, so the symbolic-link fallback can create its link
    // at the same path.
    if (!ok) RemoveDirectoryW(link.c_str());
    return ok;
}

bool make_folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
    // The fallback's own result is ignored. Success is judged below by whether the path is now a
    // reparse point.
    if (!make_junction(link, target))
        CreateSymbolicLinkW(link.c_str(), target.c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::filesystem::path> entries(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> out;
    // Only the names are kept, which is enough for counting entries.
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
    return out;
}

}  // namespace

TEST(DataFolderWin, ALinkAtTheDataFolderIsRefusedAndMadeAgain) {
    test::TempDir base;
    const auto target = base.path() / "elsewhere";
    std::filesystem::create_directories(target);
    test::write_text(target / "keep.txt", "keep me");
    const auto dir = base.path() / "Kelvane";
    if (!make_folder_link(dir, target)) GTEST_SKIP() << "no folder link can be made here";

    std::string error;
    // Applying the access list to a linked folder is refused, and the error text mentions "link".
    EXPECT_FALSE(platform::apply_access_list(dir, access::to_sddl(access::data_dir_list()), &error));
    EXPECT_NE(error.find("link"), std::string::npos) << error;
    const auto facts = platform::entry_security(dir, &error);
    ASSERT_TRUE(facts) << error;
    EXPECT_TRUE(facts->reparse_point);

    // The guard moves the link aside and makes a real empty folder in its place, yet reports the
    // folder as usable with a warning.
    const FolderGuard g = guard_data_folder(dir);
    EXPECT_TRUE(g.usable);
    ASSERT_FALSE(g.warnings.empty());
    EXPECT_NE(g.warnings[0].find("byl linkiem - przeniesiono go do"), std::string::npos) << g.warnings[0];
    const auto now = platform::entry_security(dir, &error);
    ASSERT_TRUE(now) << error;
    EXPECT_FALSE(now->reparse_point) << "a real folder now";
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    EXPECT_EQ(test::read_text(target / "keep.txt"), "keep me") << "what the link pointed at is untouched";
    // The base folder then holds three entries: the link's target, the new folder and the link
    // moved aside.
    EXPECT_EQ(entries(base.path()).size(), 3u) << "elsewhere, the new folder and the link moved aside";
}

TEST(DataFolderWin, AFolderOfATrustedOwnerIsSecuredInPlaceAndAMissingOneMade) {
    test::TempDir base;
    const auto dir = base.path() / "Kelvane";
    // A missing folder is created with no warning.
    FolderGuard g = guard_data_folder(dir);
    EXPECT_TRUE(g.usable);
    EXPECT_TRUE(g.warnings.empty()) << g.warnings[0];
    ASSERT_TRUE(std::filesystem::is_directory(dir));

    test::write_text(dir / "state.json", "{}");
    test::write_text(dir / "config.json", "{}");
    // A second run on a folder that already has files secures it in place. No warning is expected
    // and the files stay.
    g = guard_data_folder(dir);
    EXPECT_TRUE(g.usable);
    for (const auto& w : g.warnings) ADD_FAILURE() << w;
    EXPECT_EQ(test::read_text(dir / "state.json"), "{}") << "used in place, nothing moved";
    std::string error;
    const auto facts = platform::entry_security(dir, &error);
    ASSERT_TRUE(facts) << error;
    const auto trusted = access::trusted_owners(platform::own_account_sid());
    // The folder's owner, read back after securing, must make data_dir_verdict judge it Secure
    // against the owners trusted for this account.
    EXPECT_EQ(access::data_dir_verdict({facts->reparse_point, facts->owner}, trusted), access::FolderVerdict::Secure)
        << facts->owner;
}
#endif
