// Drives `KelvaneGUI.exe tray` from outside under Wine: starts it over
// prepared state files, changes them and reads what the tray told the shell
// (its test trace: Wine's shell keeps its icon list to itself), sends the
// icon's messages to the hidden window and checks what they start.
// Run by scripts/test-windows.sh on a virtual display:
//   KELVANE_TRAY_RUN    folder with KelvaneGUI.exe, the stand-in disk_monitor.exe and the icons
//   KELVANE_GUI_SHOTS   (optional) folder where screenshots are asked for
#include "win_driver.hpp"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvane::wintest;

namespace {

constexpr UINT WM_TRAYICON = WM_USER + 1;

// A count the tray keeps on its hidden window (0 before the first).
INT_PTR count_on(HWND hwnd, const wchar_t* prop) { return reinterpret_cast<INT_PTR>(GetPropW(hwnd, prop)); }
const std::string ADD_FLAGS = "7", MODIFY_FLAGS = "6", BALLOON_FLAGS = "22";

fs::path g_run, g_shots, g_data, g_programdata;

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(p));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string record(const std::string& call, const std::string& flags, const std::string& icon, const std::string& tip,
                   bool balloon = false) {
    return call + " size=952 flags=" + flags + " icon=" + icon + " tip=" + tip + " info=" +
           (balloon ? "Wykryto problem z dyskiem. Sprawdz status i e-mail." : "") +
           " title=" + (balloon ? "Kelvane" : "") + " answer=1";
}

const std::string STATE_BAD = R"({"S1": {"problems": ["Realokowane sektory: 12"], "last_check": "2025-01-01T10:00:00+00:00"}})";
const std::string STATE_OK = R"({"S1": {"problems": [], "last_check": "2025-01-01T10:00:00+00:00"}, "space_C": {"low": true}})";

struct Tray {
    HANDLE process = nullptr;
    DWORD pid = 0;
    HWND hwnd = nullptr;
    fs::path trace;

    Tray(const fs::path& folder, const std::string& name, const std::wstring& command = L"KelvaneGUI.exe\" tray")
        : trace(g_run / (name + "_trace.txt")) {
        fs::remove(trace);
        SetEnvironmentVariableW(L"KELVANE_TRAY_TEST_TRACE", trace.c_str());
        std::wstring cmd = L"\"" + (folder / "").wstring() + command;
        STARTUPINFOW si{sizeof si};
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) return;
        CloseHandle(pi.hThread);
        process = pi.hProcess;
        pid = pi.dwProcessId;
        wait_for([&] { return (hwnd = find()) != nullptr; }, 30000);
        wait_for([&] { return !lines_of(trace).empty(); }, 10000);
    }
    ~Tray() {
        if (!process) return;
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) TerminateProcess(process, 1);
        CloseHandle(process);
    }
    // The hidden window of this process.
    HWND find() const {
        HWND h = nullptr;
        while ((h = FindWindowExW(nullptr, h, L"KelvaneTrayClass", L"KelvaneTray")) != nullptr) {
            DWORD owner = 0;
            GetWindowThreadProcessId(h, &owner);
            if (owner == pid) return h;
        }
        return nullptr;
    }
    bool traced(const std::string& line, int ms) const {
        return wait_for([&] {
            for (const auto& l : lines_of(trace)) if (l == line) return true;
            return false;
        }, ms);
    }
};

// What a tray that could not start wrote, for the failure message.
std::string tray_err() { return read_text(g_programdata / "Kelvane" / "tray_err.log"); }

HWND find_owned_by(const wchar_t* cls, DWORD pid) {
    HWND h = nullptr;
    while ((h = FindWindowExW(nullptr, h, cls, nullptr)) != nullptr) {
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        if (IsWindowVisible(h) && (pid == 0 || owner == pid)) return h;
    }
    return nullptr;
}

// The tooltip texts the shell holds for notification icons, read across the
// process boundary from its tooltip controls (Wine's explorer keeps one per
// icon). Empty when no such control is reachable.
std::vector<std::wstring> shell_tooltips() {
    std::vector<std::wstring> texts;
    const DWORD self = GetCurrentProcessId();
    HWND tip = nullptr;
    while ((tip = FindWindowExW(nullptr, tip, TOOLTIPS_CLASSW, nullptr)) != nullptr) {
        DWORD pid = 0;
        GetWindowThreadProcessId(tip, &pid);
        if (pid == self) continue;
        HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (!process) continue;
        char* mem = static_cast<char*>(VirtualAllocEx(process, nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        const int count = static_cast<int>(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0));
        for (int i = 0; mem && i < count; ++i) {
            TTTOOLINFOW info{};
            info.cbSize = sizeof info;
            WriteProcessMemory(process, mem, &info, sizeof info, nullptr);
            if (!SendMessageW(tip, TTM_ENUMTOOLSW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(mem))) continue;
            ReadProcessMemory(process, mem, &info, sizeof info, nullptr);
            info.lpszText = reinterpret_cast<LPWSTR>(mem + 1024);
            WriteProcessMemory(process, mem, &info, sizeof info, nullptr);
            const wchar_t none = 0;
            WriteProcessMemory(process, mem + 1024, &none, sizeof none, nullptr);
            SendMessageW(tip, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(mem));
            wchar_t text[512] = {};
            ReadProcessMemory(process, mem + 1024, text, sizeof text - sizeof(wchar_t), nullptr);
            if (text[0]) texts.emplace_back(text);
        }
        if (mem) VirtualFreeEx(process, mem, 0, MEM_RELEASE);
        CloseHandle(process);
    }
    return texts;
}

// Where the shell's tooltips can be read, the tooltip must be among them.
void expect_shell_tooltip(const std::wstring& tip) {
    const auto texts = shell_tooltips();
    if (texts.empty()) {
        std::printf("(the shell's notification tooltips are not readable here)\n");
        return;
    }
    EXPECT_TRUE(wait_for([&] {
        for (const auto& t : shell_tooltips()) if (t == tip) return true;
        return false;
    }, 5000)) << "the shell holds no tooltip of the tray's state";
}

class TrayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_run = env_w(L"KELVANE_TRAY_RUN");
        g_shots = env_w(L"KELVANE_GUI_SHOTS");
        ASSERT_FALSE(g_run.empty()) << "KELVANE_TRAY_RUN not set";
        const Sandbox box = fresh_sandbox(g_run);
        g_data = box.data;
        g_programdata = box.programdata;
        SetEnvironmentVariableW(L"ProgramFiles", (g_run / "no-install").c_str());
        SetEnvironmentVariableW(L"KELVANE_TRAY_TEST_PERIOD_MS", L"500");
    }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new TrayEnvironment);

}  // namespace

TEST(KelvaneTray, FollowsTheStateFileWithIconTooltipAndBalloon) {
    fs::remove(g_data / "state.json");
    Tray tray(g_run, "follow");
    ASSERT_TRUE(tray.hwnd) << "no hidden window of class KelvaneTrayClass; tray_err.log: " << tray_err();
    EXPECT_FALSE(IsWindowVisible(tray.hwnd));
    // No state file: the none icon and tooltip.
    EXPECT_TRUE(tray.traced(record("add", ADD_FLAGS, "tray_none.ico", "Kelvane: brak danych"), 5000))
        << read_text(tray.trace);
    expect_shell_tooltip(L"Kelvane: brak danych");
    screenshot(g_shots, "tray_none");

    write_file(g_data / "state.json", STATE_BAD);   // none -> bad: the balloon
    EXPECT_TRUE(tray.traced(record("modify", BALLOON_FLAGS, "tray_bad.ico", "Kelvane: PROBLEM z dyskiem!", true), 5000))
        << read_text(tray.trace);
    expect_shell_tooltip(L"Kelvane: PROBLEM z dyskiem!");
    screenshot(g_shots, "tray_bad");

    write_file(g_data / "state.json", STATE_OK);   // bad -> ok (a free-space record counts as ok): no balloon
    EXPECT_TRUE(tray.traced(record("modify", MODIFY_FLAGS, "tray_ok.ico", "Kelvane: dyski OK"), 5000))
        << read_text(tray.trace);
    write_file(g_data / "state.json", STATE_BAD);   // ok -> bad: the balloon again
    EXPECT_TRUE(wait_for([&] { return lines_of(tray.trace).size() >= 4; }, 5000));
    // Several looks at the unchanged file send nothing.
    const INT_PTR looked = count_on(tray.hwnd, L"KelvaneTrayWatches");
    EXPECT_TRUE(wait_for([&] { return count_on(tray.hwnd, L"KelvaneTrayWatches") >= looked + 3; }, 15000));
    const auto lines = lines_of(tray.trace);
    ASSERT_EQ(lines.size(), 4u) << read_text(tray.trace);
    EXPECT_EQ(lines[3], record("modify", BALLOON_FLAGS, "tray_bad.ico", "Kelvane: PROBLEM z dyskiem!", true));

    // "Zakoncz" removes the icon and ends the process.
    PostMessageW(tray.hwnd, WM_COMMAND, 1005, 0);
    EXPECT_EQ(WaitForSingleObject(tray.process, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(lines_of(tray.trace).back(), "delete size=952 flags=0 icon=- tip= info= title= answer=1");
    EXPECT_FALSE(fs::exists(g_programdata / "Kelvane" / "tray_err.log"));
}

TEST(KelvaneTray, StartsInBadWithoutABalloonAndFallsBackToTheGeneralIcon) {
    // A folder whose tray_bad.ico is missing: disk_icon.ico stands in.
    const fs::path folder = g_run / "no-bad-icon";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* f : {"KelvaneGUI.exe", "disk_icon.ico", "tray_ok.ico", "tray_none.ico"})
        fs::copy_file(g_run / f, folder / f);
    write_file(g_data / "state.json", STATE_BAD);
    Tray tray(folder, "startbad");
    ASSERT_TRUE(tray.hwnd) << tray_err();
    EXPECT_TRUE(tray.traced(record("add", ADD_FLAGS, "disk_icon.ico", "Kelvane: PROBLEM z dyskiem!"), 5000))
        << read_text(tray.trace);
    // bad -> none -> bad: the balloon on the second way in.
    write_file(g_data / "state.json", "{\"S1\": {\"problems\": [\"Realo");   // half-written: none
    EXPECT_TRUE(tray.traced(record("modify", MODIFY_FLAGS, "tray_none.ico", "Kelvane: brak danych"), 5000))
        << read_text(tray.trace);
    write_file(g_data / "state.json", STATE_BAD);
    EXPECT_TRUE(tray.traced(record("modify", BALLOON_FLAGS, "disk_icon.ico", "Kelvane: PROBLEM z dyskiem!", true), 5000))
        << read_text(tray.trace);
    // WM_DESTROY ends the loop too.
    PostMessageW(tray.hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(tray.process, 10000), WAIT_OBJECT_0);
}

TEST(KelvaneTray, ClicksAndMenuCommandsStartTheirPrograms) {
    write_file(g_data / "state.json", STATE_OK);
    fs::remove(g_data / "monitor_calls.txt");
    Tray tray(g_run, "clicks");
    ASSERT_TRUE(tray.hwnd) << tray_err();

    // A left click opens the status window through the launcher beside the tray.
    PostMessageW(tray.hwnd, WM_TRAYICON, 0, WM_LBUTTONUP);
    HWND status = nullptr;
    EXPECT_TRUE(wait_for([&] { return (status = find_owned_by(L"KelvaneStatusWindow", 0)) != nullptr; }, 30000));
    // Any other mouse message on the icon does nothing; the tray keeps answering.
    PostMessageW(tray.hwnd, WM_TRAYICON, 0, WM_MOUSEMOVE);
    DWORD_PTR answer = 1;
    EXPECT_TRUE(SendMessageTimeoutW(tray.hwnd, WM_TRAYICON, 0, WM_LBUTTONDBLCLK, SMTO_ABORTIFHUNG, 5000, &answer));
    EXPECT_EQ(answer, 0u);
    if (status) PostMessageW(status, WM_CLOSE, 0, 0);

    // "Sprawdz teraz" asks the service through the flag, as the status
    // window does; the monitor is not run as this user.
    fs::remove(g_data / "check_now.flag");
    const INT_PTR checks = count_on(tray.hwnd, L"KelvaneTrayChecksDone");
    PostMessageW(tray.hwnd, WM_COMMAND, 1002, 0);
    EXPECT_TRUE(wait_for([&] { return count_on(tray.hwnd, L"KelvaneTrayChecksDone") == checks + 1; }, 15000));
    EXPECT_EQ(read_text(g_data / "check_now.flag"), "1");
    EXPECT_FALSE(fs::exists(g_data / "monitor_calls.txt")) << read_text(g_data / "monitor_calls.txt");
    // Only when no flag can be written does it run `once` itself.
    fs::remove(g_data / "check_now.flag");
    fs::create_directories(g_data / "check_now.flag" / "blocker");
    PostMessageW(tray.hwnd, WM_COMMAND, 1002, 0);
    EXPECT_TRUE(wait_for([&] { return count_on(tray.hwnd, L"KelvaneTrayChecksDone") == checks + 2; }, 60000));
    EXPECT_EQ(read_text(g_data / "monitor_calls.txt"), "once\n");
    fs::remove_all(g_data / "check_now.flag");

    // "Otworz log" without a log does nothing; an unknown id neither.
    PostMessageW(tray.hwnd, WM_COMMAND, 1004, 0);
    PostMessageW(tray.hwnd, WM_COMMAND, 1777, 0);

    // A right click shows the menu.
    PostMessageW(tray.hwnd, WM_TRAYICON, 0, WM_RBUTTONUP);
    HWND menu = nullptr;
    EXPECT_TRUE(wait_for([&] { return (menu = find_owned_by(L"#32768", 0)) != nullptr; }, 10000));
    screenshot(g_shots, "tray_menu");
    if (menu) {
        PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        EXPECT_TRUE(wait_for([] { return find_owned_by(L"#32768", 0) == nullptr; }, 5000));
    }
    // Still alive and answering after all of it.
    EXPECT_EQ(WaitForSingleObject(tray.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    PostMessageW(tray.hwnd, WM_COMMAND, 1005, 0);
    EXPECT_EQ(WaitForSingleObject(tray.process, 10000), WAIT_OBJECT_0);
}

TEST(KelvaneTray, AddsTheIconAgainWhenTheTaskbarComesBack) {
    write_file(g_data / "state.json", STATE_BAD);
    Tray tray(g_run, "taskbar");
    ASSERT_TRUE(tray.hwnd) << tray_err();
    const std::string add = record("add", ADD_FLAGS, "tray_bad.ico", "Kelvane: PROBLEM z dyskiem!");
    ASSERT_TRUE(tray.traced(add, 5000)) << read_text(tray.trace);
    // What Explorer sends every top-level window when it starts again.
    PostMessageW(tray.hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(wait_for([&] { return lines_of(tray.trace).size() == 2; }, 5000)) << read_text(tray.trace);
    // The same record, no balloon. Wine's taskbar did not really restart and
    // still holds the icon, so it refuses the second add (answer=0).
    const auto lines = lines_of(tray.trace);
    ASSERT_EQ(lines.size(), 2u);
    const std::string sent = add.substr(0, add.rfind(" answer="));
    EXPECT_EQ(lines[1].substr(0, lines[1].rfind(" answer=")), sent) << lines[1];
    PostMessageW(tray.hwnd, WM_COMMAND, 1005, 0);
    EXPECT_EQ(WaitForSingleObject(tray.process, 10000), WAIT_OBJECT_0);
}

TEST(KelvaneTray, OwnEntryRunsTheSameTray) {
    write_file(g_data / "state.json", STATE_OK);
    Tray tray(g_run, "own", L"KelvaneTray.exe\"");
    ASSERT_TRUE(tray.hwnd) << tray_err();
    EXPECT_TRUE(tray.traced(record("add", ADD_FLAGS, "tray_ok.ico", "Kelvane: dyski OK"), 5000)) << read_text(tray.trace);
    PostMessageW(tray.hwnd, WM_COMMAND, 1005, 0);
    EXPECT_EQ(WaitForSingleObject(tray.process, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(fs::exists(g_programdata / "Kelvane" / "tray_err.log"));
}
