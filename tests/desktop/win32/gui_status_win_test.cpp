// Drives the real KelvaneGUI.exe from outside, as a user would: starts the
// status window over prepared files, reads its table and info line across
// the process boundary, presses its buttons and checks what they did.
// Run by scripts/test-windows.sh under Wine on a virtual display:
//   KELVANE_GUI_RUN    folder with KelvaneGUI.exe and the stand-in disk_monitor.exe
//   KELVANE_GUI_DATA   folder with the prepared state.json and smart_data.json
//   KELVANE_GUI_SHOTS  (optional) folder where screenshots are asked for
#include "win_driver.hpp"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvane::wintest;

namespace {

// Ids of the window's controls.
enum {
    // These ids must equal the ones the GUI gives its controls, because every lookup here goes
    // through GetDlgItem or a child search by id in the other process; ID_LINE1 to ID_CHART repeat
    // on each details page, so several windows share each of those ids.
    ID_SERVICE = 101, ID_INFO = 102, ID_TABLE = 103,
    ID_CHECK_NOW = 201, ID_DETAILS = 202, ID_EXPORT = 203, ID_LOG = 204, ID_SETTINGS = 205, ID_REFRESH = 206,
    ID_TABS = 303, ID_LINE1 = 311, ID_LINE2 = 312, ID_ATTRS = 313, ID_CHART = 314,
};

// Shared by every test: SetUp fills g_run, g_fixtures and g_shots from the environment and g_data
// and g_programdata from the sandbox; tests write their changed files into g_data and call
// restore_files to put the fixtures back.
fs::path g_run, g_data, g_fixtures, g_shots, g_programdata;
// Owned here: the environment's TearDown closes it, and the closing test closes the first handle
// and stores the restarted window's process in its place, together with the new g_window.
HANDLE g_window_process = nullptr;
HWND g_window = nullptr;

// Uses SendMessageTimeoutW with SMTO_ABORTIFHUNG and a 5-second limit so a hung GUI cannot block
// the test forever; the failure marker "<hung>" matches no expected text, so the check fails with
// a readable value. The system copies WM_GETTEXT text across processes, so a local buffer is
// enough here, unlike the list-view and tab messages below; text past 2047 characters is cut off.
std::string text_of(HWND h) {
    wchar_t buf[2048] = {};
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(h, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(buf), SMTO_ABORTIFHUNG, 5000, &n)) return "<hung>";
    return utf8(buf);
}

std::string control_text(HWND parent, int id) { return text_of(GetDlgItem(parent, id)); }

// Memory in the window's process for messages that carry pointers.
class Remote {
public:
    // Finds the process that owns the window and commits 8192 read-write bytes inside it; if
    // either step fails, ok() is false. Callers put the message struct at offset 0 and the text
    // buffer at offset 512.
    explicit Remote(HWND hwnd) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_) mem_ = VirtualAllocEx(process_, nullptr, 8192, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    // Frees the memory before closing the process handle it needs; a Remote is meant to live only
    // for the scope of one group of messages.
    ~Remote() {
        if (mem_) VirtualFreeEx(process_, mem_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    bool ok() const { return mem_ != nullptr; }
    // An address valid only in the other process: it is never dereferenced here, only passed as a
    // message argument or used through read and write with an offset.
    char* base() const { return static_cast<char*>(mem_); }
    // Failures of WriteProcessMemory and ReadProcessMemory are not reported; the caller sees them
    // only as wrong or empty results.
    void write(size_t offset, const void* data, size_t size) { WriteProcessMemory(process_, base() + offset, data, size, nullptr); }
    void read(size_t offset, void* out, size_t size) { ReadProcessMemory(process_, base() + offset, out, size, nullptr); }
    // Reads a fixed count of wide characters, then c_str() cuts the copy at the first null, so a
    // cell holding "OK" comes back as a two-character string instead of 1024 characters padded
    // with zeros.
    std::wstring read_text(size_t offset, size_t chars) {
        std::wstring s(chars, L'\0');
        ReadProcessMemory(process_, base() + offset, s.data(), chars * sizeof(wchar_t), nullptr);
        return s.c_str();
    }

private:
    HANDLE process_ = nullptr;
    void* mem_ = nullptr;
};

// Reads the RECT that TCM_GETITEMRECT, HDM_GETITEMRECT or LVM_GETITEMRECT left at offset 0 of the
// remote block.
void ReadProcessMemoryRect(Remote& remote, RECT& rect) { remote.read(0, &rect, sizeof rect); }

// LVM_GETITEMTEXTW carries a pointer that the list view writes through in its own process, so the
// LVITEMW and its text buffer both live in Remote memory. The column count comes from the list's
// header control. If the remote memory cannot be made, this returns no rows, the same answer an
// empty table gives.
std::vector<std::vector<std::string>> table_rows(HWND list) {
    std::vector<std::vector<std::string>> rows;
    Remote remote(list);
    if (!remote.ok()) return rows;
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    const int cols = static_cast<int>(SendMessageW(reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0));
    // Keeps the text buffer clear of the LVITEMW at offset 0: 1024 wide characters from 512 end at
    // byte 2560, well inside the 8192 allocated.
    const size_t text_at = 512;
    for (int r = 0; r < count; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < cols; ++c) {
            // Rebuilt for every cell, so each request starts from the same struct with only the
            // subitem changed; the row number goes in wParam.
            LVITEMW item{};
            item.iSubItem = c;
            item.cchTextMax = 1024;
            item.pszText = reinterpret_cast<LPWSTR>(remote.base() + text_at);
            remote.write(0, &item, sizeof item);
            SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(remote.base()));
            row.push_back(utf8(remote.read_text(text_at, 1024)));
        }
        rows.push_back(row);
    }
    return rows;
}

// Works like table_rows: a TCITEMW that asks only for text goes to offset 0 and its 256-character
// buffer to offset 512 in the tab control's process; each title is then read back and cut at its
// null.
std::vector<std::string> tab_titles(HWND tabs) {
    std::vector<std::string> titles;
    Remote remote(tabs);
    if (!remote.ok()) return titles;
    const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.cchTextMax = 256;
        item.pszText = reinterpret_cast<LPWSTR>(remote.base() + 512);
        remote.write(0, &item, sizeof item);
        SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(remote.base()));
        titles.push_back(utf8(remote.read_text(512, 256)));
    }
    return titles;
}

// The exe path is quoted so a folder with spaces still parses; the working directory is the folder
// itself. CreateProcessW needs a writable command line, hence cmd.data(). A null environment
// argument lets the child inherit this process's variables, which the launcher-failure test uses.
// The thread handle is closed at once; the caller owns the process handle, and nullptr means the
// start failed.
HANDLE start_gui_in(const fs::path& folder, const std::wstring& args) {
    std::wstring cmd = L"\"" + (folder / "KelvaneGUI.exe").wstring() + L"\" " + args;
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

HANDLE start_gui(const std::wstring& args) { return start_gui_in(g_run, args); }

// Counts only visible top-level windows of the exact class. The lambda captures nothing, so it
// converts to the callback pointer EnumWindows needs, and Ctx reaches it through the LPARAM.
int count_windows(const wchar_t* cls) {
    struct Ctx { const wchar_t* cls; int n; } ctx{cls, 0};
    EnumWindows([](HWND h, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        wchar_t name[128];
        if (GetClassNameW(h, name, 128) && wcscmp(name, c->cls) == 0 && IsWindowVisible(h)) ++c->n;
        return TRUE;
    }, reinterpret_cast<LPARAM>(&ctx));
    return ctx.n;
}

// Returns the first visible top-level window whose whole title equals the text; returning FALSE
// ends the enumeration early. Titles longer than 255 characters are cut by the buffer and can
// never match.
HWND find_window_titled(const std::wstring& title) {
    struct Ctx { std::wstring title; HWND found; } ctx{title, nullptr};
    EnumWindows([](HWND h, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        wchar_t text[256] = {};
        GetWindowTextW(h, text, 256);
        if (IsWindowVisible(h) && c->title == text) {
            c->found = h;
            return FALSE;
        }
        return TRUE;
    }, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

// The child with this id that is visible (the details window has one page per tab).
HWND visible_child(HWND parent, int id) {
    // EnumChildWindows walks every descendant, not only direct children, so this also finds
    // controls inside each tab's page; nullptr means no visible match.
    struct Ctx { int id; HWND found; } ctx{id, nullptr};
    EnumChildWindows(parent, [](HWND h, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        if (GetDlgCtrlID(h) == c->id && IsWindowVisible(h)) {
            c->found = h;
            return FALSE;
        }
        return TRUE;
    }, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

// Hidden ones are included, in the order the enumeration visits them. The details tests index this
// list by tab (tables[2], charts[i]), so they rely on that order following the pages.
std::vector<HWND> children_with_id(HWND parent, int id) {
    struct Ctx { int id; std::vector<HWND> found; } ctx{id, {}};
    EnumChildWindows(parent, [](HWND h, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Ctx*>(lp);
        if (GetDlgCtrlID(h) == c->id) c->found.push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&ctx));
    return ctx.found;
}

// Posted, so this returns before the button reacts; callers poll for the effect. GetDlgItem looks
// only at direct children of parent, which is why the settings tests pass the button's own parent.
void click(HWND parent, int id) { PostMessageW(GetDlgItem(parent, id), BM_CLICK, 0, 0); }

// The details window makes its tabs and every page in one message; a message
// sent to it is handled only after that one, so this returns once all are there.
void pages_built(HWND details) { SendMessageW(details, WM_NULL, 0, 0); }

// Whether a check-now script of the status window still runs (its refreshes).
bool check_now_running() { return GetPropW(g_window, L"KelvaneCheckNowRunning") != nullptr; }

const std::string FIXTURE_SMART = "smart_data.json";

// A month of readings before now: the NVMe disk every two hours with two
// days missing, the HDD's reallocated sectors growing into thousands and a
// few pending ones beside them; the card reader none.
std::string history_now() {
    // Readings are placed relative to the present, so they stay inside the window's last-month
    // range whenever the test runs.
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    std::string out;
    // Odd hours from 719 down to 1 in steps of 2, 360 steps over thirty days. The NVMe disk is
    // left out for 201 to 249 hours back, the two missing days. Its temperature folds h mod 24
    // into a daily wave: h=13 gives 24-13=11, halved to 5, so 41; h=1 gives 0, so 36.
    for (long long h = 30 * 24 - 1; h > 0; h -= 2) {
        const long long t = now - h * 3600;
        if (h < 200 || h > 250) {
            const long long temp = 36 + (h % 24 < 12 ? h % 24 : 24 - h % 24) / 2;
            out += "{\"time\": " + std::to_string(t) + ", \"disk\": \"S4EWNX0R123456\", \"temperature\": " +
                   std::to_string(temp) + ", \"reallocated\": 0, \"pending\": 0, \"uncorrectable\": 0}\n";
        }
        // The HDD has a reading at every step: reallocated is 0 before 400 hours back, 2400 until
        // 100 hours back, then 2565; pending is 8 only in the last 50 hours. That mix of 8 and
        // 2565 is what the details test expects to get a log axis.
        out += "{\"time\": " + std::to_string(t) + ", \"disk\": \"WD-WCC7K4ABCDEF\", \"temperature\": 33, \"reallocated\": " +
               std::to_string(h < 100 ? 2565 : h < 400 ? 2400 : 0) + ", \"pending\": " + std::to_string(h < 50 ? 8 : 0) +
               ", \"uncorrectable\": 0}\n";
    }
    return out;
}

// Copies the prepared state.json and smart_data.json into the sandbox and writes a fresh history;
// tests that change these files call it so the shared status window sees the fixtures again.
void restore_files() {
    for (const char* name : {"state.json", "smart_data.json"}) write_file(g_data / name, read_text(g_fixtures / name));
    write_file(g_data / "history.jsonl", history_now());
}

// Whether a window shows, below its title line, pixels of about the colour
// (read from the screen: another process's window DC gives no pixels under Wine).
// From a quarter down by default: the titles above are drawn in the accent colour.
bool shows_colour(HWND h, std::string_view hex, bool from_top = false) {
    // Parses "#rrggbb" by fixed offsets, so "#e8702a" becomes RGB(0xe8, 0x70, 0x2a); the string
    // must have exactly that form or std::stoi throws.
    const COLORREF want = RGB(std::stoi(std::string(hex.substr(1, 2)), nullptr, 16),
                              std::stoi(std::string(hex.substr(3, 2)), nullptr, 16),
                              std::stoi(std::string(hex.substr(5, 2)), nullptr, 16));
    RECT rc;
    GetClientRect(h, &rc);
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    HDC dc = GetDC(nullptr);
    bool found = false;
    // Rows one by one and every second column, starting a quarter down unless from_top. A pixel
    // matches when its channel differences from the colour sum to less than 40, and the first
    // match stops both loops. The screen is read, so the window must be unobscured.
    for (int y = from_top ? 0 : rc.bottom / 4; y < rc.bottom && !found; y += 1)
        for (int x = 0; x < rc.right && !found; x += 2) {
            const COLORREF c = GetPixel(dc, origin.x + x, origin.y + y);
            found = c != CLR_INVALID && std::abs(GetRValue(c) - GetRValue(want)) + std::abs(GetGValue(c) - GetGValue(want)) +
                                                std::abs(GetBValue(c) - GetBValue(want)) < 40;
        }
    ReleaseDC(nullptr, dc);
    return found;
}

// The window's client area as the screen shows it, one 0x00RRGGBB per pixel.
struct Capture {
    // Row-major, width pixels per row; at() does no bounds check, so x and y must lie inside the
    // capture.
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Copies the window's client area from the screen into a 32-bit DIB and returns it as plain
// pixels; a window with an empty client area gives an empty Capture.
Capture capture(HWND h) {
    Capture c;
    RECT rc;
    GetClientRect(h, &rc);
    POINT origin{0, 0};
    ClientToScreen(h, &origin);
    c.width = rc.right;
    c.height = rc.bottom;
    if (c.width <= 0 || c.height <= 0) return c;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader = {sizeof(BITMAPINFOHEADER), c.width, -c.height, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, c.width, c.height, screen, origin.x, origin.y, SRCCOPY);
    // Makes sure the BitBlt has finished writing the DIB before its bits are copied out.
    GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    c.pixels.assign(p, p + static_cast<size_t>(c.width) * c.height);
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    // The top byte of a 32-bit BI_RGB pixel is not a colour channel; clearing it lets pixels
    // compare equal to values like 0x1a1d23.
    for (auto& px : c.pixels) px &= 0xffffff;
    return c;
}

int window_dpi_of(HWND h) {
    using Fn = UINT(WINAPI*)(HWND);
    // GetDpiForWindow is looked up at run time so the test still runs where user32 lacks it; the
    // static keeps the lookup to the first call.
    static const auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = fn ? fn(h) : 0;
    // Falls back to 96, the unscaled DPI, when the function is missing or returns 0.
    return dpi ? static_cast<int>(dpi) : 96;
}

// A light grey area inside a dark window: the system's scroll bars, 3-D
// field edges or check boxes. Text is light too, but no glyph has a solid
// stem this tall and this wide; the answer names where the first one is.
std::string light_area(HWND h) {
    const Capture c = capture(h);
    // The required run height scales with DPI: 20 pixels at 96, 40 at 192.
    const int run = MulDiv(20, window_dpi_of(h), 96);
    // Light means every channel is at least 0xb0 and the channels lie within 24 of each other, a
    // light grey or white; pure colours fail the spread test.
    auto light = [&](int x, int y) {
        const uint32_t p = c.at(x, y);
        const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        return std::min({r, g, b}) >= 0xb0 && std::max({r, g, b}) - std::min({r, g, b}) <= 24;
    };
    // Column by column in steps of two, so the first block found is the leftmost. A block needs
    // column x and column x+3 light at every second row for the whole run, a light area at least
    // four pixels wide and run tall. The bounds keep x+3 and y+run inside the capture.
    for (int x = 0; x + 3 < c.width; x += 2)
        for (int y = 0; y + run < c.height; y += 2) {
            if (!light(x, y)) continue;
            bool block = true;
            for (int k = 0; k < run && block; k += 2) block = light(x, y + k) && light(x + 3, y + k);
            if (block) return "light area at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        }
    return "";
}

// Whether the text in a table cell sits in its middle (within a few pixels):
// `cell` in screen coordinates.
bool text_centred(const RECT& cell, uint32_t background, std::string* why) {
    // Reads the screen, so the cell must be visible. Rows two pixels in from the top and bottom
    // edges are skipped. A pixel counts as text when its channels differ from the background by
    // more than 90 in total, and lo and hi keep the leftmost and rightmost such columns.
    HDC dc = GetDC(nullptr);
    int lo = INT_MAX, hi = INT_MIN;
    for (int y = cell.top + 2; y < cell.bottom - 2; ++y)
        for (int x = cell.left; x < cell.right; ++x) {
            const COLORREF p = GetPixel(dc, x, y);
            const uint32_t rgb = (GetRValue(p) << 16) | (GetGValue(p) << 8) | GetBValue(p);
            const int d = std::abs(static_cast<int>((rgb >> 16) & 0xff) - static_cast<int>((background >> 16) & 0xff)) +
                          std::abs(static_cast<int>((rgb >> 8) & 0xff) - static_cast<int>((background >> 8) & 0xff)) +
                          std::abs(static_cast<int>(rgb & 0xff) - static_cast<int>(background & 0xff));
            if (d > 90) lo = std::min(lo, x), hi = std::max(hi, x);
        }
    ReleaseDC(nullptr, dc);
    // No pixel was counted, so lo is still INT_MAX and hi still INT_MIN.
    if (lo > hi) {
        *why = "no text in the cell";
        return false;
    }
    // Gaps are measured to the last pixel column: in a cell from 100 to 139 with text from 115 to
    // 124, the left gap is 15 and the right gap is 139-124=15, so the text counts as centred; up
    // to 4 pixels of difference pass.
    const int left = lo - cell.left, right = cell.right - 1 - hi;
    *why = "left gap " + std::to_string(left) + ", right gap " + std::to_string(right);
    return std::abs(left - right) <= 4;
}

// Runs once for the whole program: it checks the variables, builds the sandbox, puts the fixtures
// in it and starts the one status window that the KelvaneGui tests share.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_run = env_w(L"KELVANE_GUI_RUN");
        g_fixtures = env_w(L"KELVANE_GUI_DATA");
        g_shots = env_w(L"KELVANE_GUI_SHOTS");
        ASSERT_FALSE(g_run.empty()) << "KELVANE_GUI_RUN not set";
        ASSERT_FALSE(g_fixtures.empty()) << "KELVANE_GUI_DATA not set";
        const Sandbox box = fresh_sandbox(g_run);
        g_data = box.data;
        g_programdata = box.programdata;
        restore_files();
        g_window_process = start_gui(L"status");
        ASSERT_NE(g_window_process, nullptr);
        // The lambda assigns g_window as it polls, so once the wait succeeds the global holds the
        // status window.
        ASSERT_TRUE(wait_for([] { return (g_window = FindWindowW(L"KelvaneStatusWindow", nullptr)) != nullptr; }, 60000))
            << "the status window did not open";
        // rfind with position 0 matches only at the start, so this is a prefix test: it waits
        // until the info line reports a last check, meaning the window has read its files.
        ASSERT_TRUE(wait_for([] { return control_text(g_window, ID_INFO).rfind("Ostatnie", 0) == 0; }, 20000));
    }
    // Closes whichever status window is current at the end, asks politely first, and kills the
    // process only if it has not ended within 10 seconds.
    void TearDown() override {
        if (g_window && IsWindow(g_window)) PostMessageW(g_window, WM_CLOSE, 0, 0);
        if (g_window_process) {
            if (WaitForSingleObject(g_window_process, 10000) != WAIT_OBJECT_0) TerminateProcess(g_window_process, 1);
            CloseHandle(g_window_process);
        }
    }
};

// Registering through a namespace-scope initializer adds the environment before the tests run;
// gtest takes ownership of the object.
const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

}  // namespace

// Checks the status window built from the fixtures: its title, two table rows, the info line and
// the service line. It then checks the dark background at pixel (4, 4) and that no light system
// control shows.
TEST(KelvaneGui, StatusWindowShowsTheDisksAndTheLastCheck) {
    ASSERT_TRUE(g_window);
    EXPECT_EQ(text_of(g_window), "Kelvane \u2014 ORVA");
    const auto rows = table_rows(GetDlgItem(g_window, ID_TABLE));
    // The fixture's card reader must not become a row, so two disks give exactly two rows.
    ASSERT_EQ(rows.size(), 2u) << "the card reader gets no row";
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Samsung SSD 970 EVO Plus 1TB", "OK", "41\u00b0C", "", "", "97% zdrowia"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"WDC WD40EFRX-68N32N0", "PROBLEM", "38\u00b0C", "12", "3", ""}));
    const std::string info = control_text(g_window, ID_INFO);
    EXPECT_EQ(info.rfind("Ostatnie sprawdzenie: 2024-05-0", 0), 0u) << info;
    EXPECT_NE(info.find("   \u2014   UWAGA: wykryto problem! Sprawdz e-mail i log."), std::string::npos) << info;
    // The service query runs on a worker and answers within its 10 s.
    std::string service;
    // The service line shows a placeholder until its worker answers, so the test waits for any
    // other text and then checks only the prefix.
    EXPECT_TRUE(wait_for([&] { service = control_text(g_window, ID_SERVICE); return service != "\u25cf usluga: ..."; }, 15000));
    EXPECT_EQ(service.rfind("\u25cf usluga: ", 0), 0u) << service;
    // The window paints its own background.
    RECT rc;
    GetClientRect(g_window, &rc);
    POINT p{4, 4};
    ClientToScreen(g_window, &p);
    HDC dc = GetDC(nullptr);
    const COLORREF bg = GetPixel(dc, p.x, p.y);
    ReleaseDC(nullptr, dc);
    // Pixel (4, 4) of the client area, turned into screen coordinates, must be exactly this
    // colour.
    EXPECT_EQ(bg, RGB(0x1a, 0x1d, 0x23));
    screenshot(g_shots, "status");
    EXPECT_EQ(light_area(g_window), "");
}

// A second "status" start must end on its own within 20 seconds with exit code 0 and leave one
// status window; 99 is preset so a failed GetExitCodeProcess cannot read as 0.
TEST(KelvaneGui, StatusWindowASecondStatusOpensNothing) {
    HANDLE second = start_gui(L"status");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(WaitForSingleObject(second, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(second, &code);
    CloseHandle(second);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(count_windows(L"KelvaneStatusWindow"), 1);
}

// A differently cased "Status" and "--help" must both end the process without a new window and
// without writing gui_err.log, the file the failure test shows the launcher appends to.
TEST(KelvaneGui, LauncherOtherWordsEndAtOnceWithoutAReport) {
    for (const wchar_t* args : {L"Status", L"--help"}) {
        HANDLE p = start_gui(args);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(WaitForSingleObject(p, 20000), WAIT_OBJECT_0) << utf8(args);
        CloseHandle(p);
    }
    EXPECT_EQ(count_windows(L"KelvaneStatusWindow"), 1);
    EXPECT_FALSE(fs::exists(g_programdata / "Kelvane" / "gui_err.log"));
}

// A one-disk file with smart_passed false and temperature 0 must replace the table after a refresh
// click; restoring the fixtures and clicking again brings back the two rows.
TEST(KelvaneGui, StatusWindowRefreshButtonRereadsTheFiles) {
    write_file(g_data / FIXTURE_SMART, R"([{"model": "Nowy dysk", "serial": "N1", "smart_passed": false, "temperature": 0}])");
    click(g_window, ID_REFRESH);
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(wait_for([&] { rows = table_rows(GetDlgItem(g_window, ID_TABLE)); return rows.size() == 1; }, 3000));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Nowy dysk", "PROBLEM", "0\u00b0C", "", "", ""}));
    restore_files();
    click(g_window, ID_REFRESH);
    EXPECT_TRUE(wait_for([&] { return table_rows(GetDlgItem(g_window, ID_TABLE)).size() == 2; }, 3000));
}

// The flag is removed first so finding it later can only be due to the click.
TEST(KelvaneGui, StatusWindowCheckNowWritesTheFlagAndRefreshesEveryTwoSeconds) {
    fs::remove(g_data / "check_now.flag");
    click(g_window, ID_CHECK_NOW);
    EXPECT_TRUE(wait_for([] { return control_text(g_window, ID_INFO) == "Prosze usluge o sprawdzenie... (chwila)"; }, 1500));
    EXPECT_TRUE(wait_for([&] { return fs::exists(g_data / "check_now.flag"); }, 3000));
    EXPECT_EQ(read_text(g_data / "check_now.flag"), "1");
    // The status window marks its running refreshes with this window property, read through
    // check_now_running.
    EXPECT_TRUE(wait_for([] { return check_now_running(); }, 3000)) << "the window says its script runs";
    // Changes made while the refreshes run show up within one 2-second step
    // each time, faster than the 10-second timer could show them.
    for (int k = 0; k < 3; ++k) {
        const std::string model = "Dysk " + std::to_string(k);
        write_file(g_data / FIXTURE_SMART, "[{\"model\": \"" + model + "\"}]");
        EXPECT_TRUE(wait_for([&] {
            const auto rows = table_rows(GetDlgItem(g_window, ID_TABLE));
            return rows.size() == 1 && rows[0][0] == model;
        }, 3500)) << model;
    }
    // The disk_monitor.exe in the run folder appends every command it gets to monitor_calls.txt,
    // so the file's absence shows no monitor was started.
    EXPECT_FALSE(fs::exists(g_data / "monitor_calls.txt")) << "the flag was written, so no `once` run";
    restore_files();
    // The script's last refreshes, before the next test reads the window.
    EXPECT_TRUE(wait_for([] { return !check_now_running(); }, 60000)) << "the check-now script never ended";
}

// Opens the details window from the fixtures and checks each disk's page; the later steps switch
// to the HDD's tab, then shrink the window and check its scrolling.
TEST(KelvaneGui, DetailsWindowOneTabPerDiskWithItsLinesAndAttributes) {
    click(g_window, ID_DETAILS);
    HWND details = nullptr;
    ASSERT_TRUE(wait_for([&] { return (details = FindWindowW(L"KelvaneDetailsWindow", nullptr)) != nullptr; }, 10000));
    EXPECT_EQ(text_of(details), "Szczegoly SMART dysku");
    HWND tabs = nullptr;
    ASSERT_TRUE(wait_for([&] { return (tabs = GetDlgItem(details, ID_TABS)) != nullptr; }, 20000));
    // Tabs and pages exist only after the window has handled its build message, so the synchronous
    // WM_NULL in pages_built comes first.
    pages_built(details);
    // Named by model, cut by characters.
    EXPECT_EQ(tab_titles(tabs), (std::vector<std::string>{"Samsung SSD 970 EVO P\u2026", "WDC WD40EFRX-68N32N0", "Generic- SD/MMC"}));
    const std::string sep = "  \u2022  ";
    EXPECT_EQ(text_of(visible_child(details, ID_LINE1)),
              "Samsung SSD 970 EVO Plus 1TB" + sep + "1.00 TB" + sep + "NVMe SSD" + sep + "Partycje: C:");
    EXPECT_EQ(text_of(visible_child(details, ID_LINE2)), "S/N: S4EWNX0R123456" + sep + "FW: 2B2QEXM7" + sep +
                                                             "Zdrowie: OK (97%)" + sep + "41\u00b0C" + sep +
                                                             "Praca: 1234 h (51 dni 10 godz)" + sep + "Cykle: 512");
    const auto attrs = table_rows(visible_child(details, ID_ATTRS));
    ASSERT_EQ(attrs.size(), 5u);
    // In the NVMe table, row 1 is temperature, with an empty ID column and the raw value in the
    // last column.
    EXPECT_EQ(attrs[1], (std::vector<std::string>{"", "Temperatura (\u00b0C)", "", "", "", "41"}));
    // The card reader's page has the placeholder row.
    const auto tables = children_with_id(details, ID_ATTRS);
    ASSERT_EQ(tables.size(), 3u);
    const auto placeholder = table_rows(tables[2]);
    ASSERT_EQ(placeholder.size(), 1u);
    EXPECT_EQ(placeholder[0][1], "Brak atrybutow - kliknij 'Sprawdz teraz' i odczekaj ~10s, potem otworz ponownie");
    // Each page has its two trend charts, drawn from the history.
    const auto charts = children_with_id(details, ID_CHART);
    // Three pages with two charts each; even indexes are temperature charts and odd ones sector
    // charts, so index 3 is the HDD page's sector chart.
    ASSERT_EQ(charts.size(), 6u);
    // The HDD's 8 pending sectors beside 2565 reallocated get a logarithmic axis.
    for (size_t i = 0; i < charts.size(); ++i)
        EXPECT_EQ(text_of(charts[i]), i % 2 == 0 ? "Temperatura (\u00b0C)" : i == 3 ? "Sektory - skala log." : "Sektory");
    // The first visible chart is the temperature chart of the page shown, the NVMe disk's.
    HWND temperature = visible_child(details, ID_CHART);
    ASSERT_NE(temperature, nullptr);
    EXPECT_TRUE(wait_for([&] { return shows_colour(temperature, "#e8702a"); }, 3000)) << "the temperature line";
    EXPECT_TRUE(wait_for([&] { return shows_colour(temperature, "#d64545", true); }, 3000))
        << "the temperature limit's line and label (near the top at 200 %)";
    // A click on the second tab shows the HDD with its ATA rows.
    RECT item{};
    {
        Remote remote(tabs);
        ASSERT_TRUE(remote.ok());
        // TCM_GETITEMRECT writes the item's rectangle through the pointer, so it has to go to
        // Remote memory and be read back.
        SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(remote.base()));
        ReadProcessMemoryRect(remote, item);
    }
    // The middle of tab 1 in the tab control's client coordinates, the form mouse messages expect.
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    // A posted button press and release at that point, as a user's click would come.
    PostMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(tabs, WM_LBUTTONUP, 0, at);
    EXPECT_TRUE(wait_for([&] { return text_of(visible_child(details, ID_LINE1)).rfind("WDC WD40EFRX", 0) == 0; }, 3000));
    const auto ata = table_rows(visible_child(details, ID_ATTRS));
    ASSERT_EQ(ata.size(), 5u);
    EXPECT_EQ(ata[1], (std::vector<std::string>{"5", "Reallocated_Sector_Ct", "198", "198", "140", "12"}));
    {
        // The ID column's numbers sit in its middle, under the centred heading.
        HWND ata_table = visible_child(details, ID_ATTRS);
        HWND header = reinterpret_cast<HWND>(SendMessageW(ata_table, LVM_GETHEADER, 0, 0));
        RECT head{}, row{};
        {
            Remote remote(header);
            ASSERT_TRUE(remote.ok());
            SendMessageW(header, HDM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(remote.base()));
            ReadProcessMemoryRect(remote, head);
        }
        {
            Remote remote(ata_table);
            ASSERT_TRUE(remote.ok());
            // LVM_GETITEMRECT reads the kind of rectangle wanted from the left field of the RECT
            // passed in, so LVIR_BOUNDS must be written before the message.
            RECT bounds{LVIR_BOUNDS, 0, 0, 0};
            remote.write(0, &bounds, sizeof bounds);
            SendMessageW(ata_table, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(remote.base()));
            ReadProcessMemoryRect(remote, row);
        }
        // Two POINTs make up a RECT, so MapWindowPoints turns both corners into screen coordinates
        // for text_centred, which reads the screen.
        MapWindowPoints(header, nullptr, reinterpret_cast<POINT*>(&head), 2);
        MapWindowPoints(ata_table, nullptr, reinterpret_cast<POINT*>(&row), 2);
        std::string why;
        // 0x23272f is taken as the table's background; text is whatever differs from it by more
        // than 90.
        EXPECT_TRUE(text_centred(RECT{head.left, row.top, head.right, row.bottom}, 0x23272f, &why)) << why;
        EXPECT_EQ(light_area(details), "");
    }
    // Of the six charts only those on the shown page are visible, here the HDD's temperature and
    // sector charts, in that order.
    const auto hdd_charts = [&] {
        std::vector<HWND> out;
        for (HWND c : charts)
            if (IsWindowVisible(c)) out.push_back(c);
        return out;
    }();
    ASSERT_EQ(hdd_charts.size(), 2u);
    EXPECT_TRUE(shows_colour(hdd_charts[1], "#d64545")) << "the HDD's reallocated sectors";
    screenshot(g_shots, "details");
    {
        // Lower, the attribute table scrolls: the dark bar stands over the system one.
        RECT wr;
        GetWindowRect(details, &wr);
        // (A share of its height: this process may not see the window's DPI.)
        SetWindowPos(details, nullptr, 0, 0, wr.right - wr.left, (wr.bottom - wr.top) * 62 / 100, SWP_NOMOVE | SWP_NOZORDER);
        struct Ctx { int shown = 0; } ctx;
        // Counts every visible KelvaneScrollBar under the window, polling until exactly one shows.
        EXPECT_TRUE(wait_for([&] {
            ctx.shown = 0;
            EnumChildWindows(details, [](HWND h, LPARAM lp) -> BOOL {
                wchar_t cls[64] = {};
                GetClassNameW(h, cls, 64);
                if (wcscmp(cls, L"KelvaneScrollBar") == 0 && IsWindowVisible(h)) ++reinterpret_cast<Ctx*>(lp)->shown;
                return TRUE;
            }, reinterpret_cast<LPARAM>(&ctx));
            return ctx.shown == 1;
        }, 3000)) << ctx.shown << " dark scroll bars shown";
        screenshot(g_shots, "details_scrolling");
        EXPECT_EQ(light_area(details), "");
    }
    PostMessageW(details, WM_CLOSE, 0, 0);
    // Waits until the window is gone so the next test's FindWindowW cannot find this one.
    EXPECT_TRUE(wait_for([] { return FindWindowW(L"KelvaneDetailsWindow", nullptr) == nullptr; }, 5000));
}

TEST(KelvaneGui, DetailsWindowEmptyFileFallsBackToSmartdump) {
    write_file(g_data / FIXTURE_SMART, "[]");
    fs::remove(g_data / "monitor_calls.txt");
    click(g_window, ID_DETAILS);
    HWND details = nullptr, tabs = nullptr;
    ASSERT_TRUE(wait_for([&] { return (details = FindWindowW(L"KelvaneDetailsWindow", nullptr)) != nullptr; }, 10000));
    ASSERT_TRUE(wait_for([&] { return (tabs = GetDlgItem(details, ID_TABS)) != nullptr; }, 20000));
    pages_built(details);
    EXPECT_EQ(tab_titles(tabs), (std::vector<std::string>{"Fake Disk"}));
    EXPECT_EQ(text_of(visible_child(details, ID_LINE2)), "S/N: F0  \u2022  Zdrowie: ZAGROZONY");
    // Exactly one call, since the calls file was removed before the click.
    EXPECT_EQ(read_text(g_data / "monitor_calls.txt"), "smartdump\n");
    PostMessageW(details, WM_CLOSE, 0, 0);
    restore_files();
}

// Checks the self-test line on each page: one disk has a failed extended test and logged errors,
// the other has no self-test record at all.
TEST(KelvaneGui, DetailsWindowShowsTheSelfTestLineAndSaysWhenADiskHasNone) {
    // A smartctl record whose extended test failed (the switches are on), and
    // a disk read through the storage stack only.
    write_file(g_data / FIXTURE_SMART, R"([{"device": "/dev/sda", "model": "Dysk zażółć 1TB", "serial": "ST1",
        "smart_passed": true, "attributes": [], "self_test": {"type": "Extended offline",
        "status": "Completed: read failure", "passed": false, "hours": 8100, "lba": 104870168}, "error_log_count": 3},
        {"device": "\\\\.\\PhysicalDrive1", "model": "Samsung SSD 980 1TB", "serial": "SW2", "smart_passed": true,
         "attributes": [], "self_test": null}])");
    // The state gives the next planned test; the window shows it in the first disk's line.
    write_file(g_data / "state.json", R"({"ST1": {"problems": [], "last_check": "2026-12-10T03:00:00.000000+00:00",
        "self_test": {"short": "2026-12-10T03:00:00+00:00", "next": {"test": "short", "at": "2026-12-17T12:00:00+00:00"}}}})");
    // A details window an earlier test closed may still be on its way out.
    ASSERT_TRUE(wait_for([] { return FindWindowW(L"KelvaneDetailsWindow", nullptr) == nullptr; }, 10000));
    click(g_window, ID_DETAILS);
    HWND details = nullptr, tabs = nullptr;
    ASSERT_TRUE(wait_for([&] { return (details = FindWindowW(L"KelvaneDetailsWindow", nullptr)) != nullptr; }, 10000));
    ASSERT_TRUE(wait_for([&] { return (tabs = GetDlgItem(details, ID_TABS)) != nullptr; }, 20000));
    pages_built(details);
    // The self-test line's id on each details page, used only here.
    constexpr int ID_LINE3 = 315;
    // Each tab's page is made in turn after the tabs themselves.
    std::vector<HWND> lines;
    // Pages come after the tabs, so the lines are polled for until both exist.
    EXPECT_TRUE(wait_for([&] { return (lines = children_with_id(details, ID_LINE3)).size() >= 2; }, 20000));
    ASSERT_EQ(lines.size(), 2u);
    const std::string sep = "  \u2022  ";
    const std::string failed = text_of(lines[0]);
    // Compared as a prefix that stops at the planned date, so the time shown after it is not
    // checked; the error count is checked separately.
    EXPECT_EQ(failed.rfind("Ostatni test: dlugi, przy 8100 h pracy, NIEUDANY (Completed: read failure, LBA 104870168)" +
                               sep + "Nastepny: krotki, 2026-12-17 ", 0),
              0u)
        << failed;
    EXPECT_NE(failed.find(sep + "Bledy w dzienniku: 3"), std::string::npos) << failed;
    EXPECT_EQ(text_of(lines[1]), "Ostatni test: niedostepny (dysk odczytany bez smartctl)");
    EXPECT_TRUE(wait_for([&] { return shows_colour(lines[0], "#d64545"); }, 3000)) << "a failed test is red";
    screenshot(g_shots, "details_self_test");
    PostMessageW(details, WM_CLOSE, 0, 0);
    restore_files();
}

// "raport" makes disk_monitor.exe write raporty/raport_smart.txt in the data folder and print its
// path; the info line must then name that path.
TEST(KelvaneGui, StatusWindowExportShowsTheSavedReport) {
    click(g_window, ID_EXPORT);
    const std::string expected = "Raport zapisany: " + utf8((g_data / "raporty" / "raport_smart.txt").wstring());
    std::string info;
    EXPECT_TRUE(wait_for([&] { info = control_text(g_window, ID_INFO); return info == expected; }, 15000)) << info;
    // The report's folder opens in the file manager.
    HWND folder = nullptr;
    EXPECT_TRUE(wait_for([&] { return (folder = find_window_titled(L"raporty")) != nullptr; }, 15000));
    // Closes the file manager window so it does not cover later screen reads.
    if (folder) PostMessageW(folder, WM_CLOSE, 0, 0);
    // The timer's refresh leaves the path on the line; the user's next click ends that.
    // Sent, not posted: it returns once the window has refreshed.
    constexpr UINT_PTR REFRESH_TIMER = 1;
    // A timer tick sent by hand: the info line must keep the report path until the user clicks
    // refresh.
    SendMessageW(g_window, WM_TIMER, REFRESH_TIMER, 0);
    EXPECT_EQ(control_text(g_window, ID_INFO), expected);
    click(g_window, ID_REFRESH);
    EXPECT_TRUE(wait_for([&] { return control_text(g_window, ID_INFO).rfind("Ostatnie sprawdzenie: ", 0) == 0; }, 5000))
        << control_text(g_window, ID_INFO);
}

// The text of a message box, line breaks as \n.
std::string box_text(HWND box) {
    std::string text = text_of(GetDlgItem(box, 0xFFFF));
    std::string out;
    for (char c : text) if (c != '\r') out += c;
    return out;
}

// First no files at all, then only a card reader with an old state file; both leave the table
// empty, and restore_files with a refresh brings back the two rows.
TEST(KelvaneGui, StatusWindowWithoutDataACardReaderAndAStaleFile) {
    // No files at all: the empty table and the no-data text.
    fs::remove(g_data / "state.json");
    fs::remove(g_data / FIXTURE_SMART);
    click(g_window, ID_REFRESH);
    EXPECT_TRUE(wait_for([] { return control_text(g_window, ID_INFO).rfind("Brak danych jeszcze.", 0) == 0; }, 3000))
        << control_text(g_window, ID_INFO);
    EXPECT_TRUE(table_rows(GetDlgItem(g_window, ID_TABLE)).empty());
    screenshot(g_shots, "status_no_data");
    EXPECT_EQ(light_area(g_window), "");
    // Only a card reader, and a state file from long ago: no row, the old check shown as it is.
    write_file(g_data / FIXTURE_SMART, R"([{"model": "Generic- SD/MMC/MS PRO", "serial": "058F63666433"}])");
    write_file(g_data / "state.json", R"({"058F63666433": {"problems": [], "last_check": "2019-01-02T03:04:05.000000+00:00"}})");
    click(g_window, ID_REFRESH);
    // The 2019 check must be shown with its own date, with no change because it is old.
    EXPECT_TRUE(wait_for([] { return control_text(g_window, ID_INFO).rfind("Ostatnie sprawdzenie: 2019-01-0", 0) == 0; }, 3000))
        << control_text(g_window, ID_INFO);
    EXPECT_TRUE(table_rows(GetDlgItem(g_window, ID_TABLE)).empty());
    screenshot(g_shots, "status_card_reader_stale");
    restore_files();
    click(g_window, ID_REFRESH);
    EXPECT_TRUE(wait_for([] { return table_rows(GetDlgItem(g_window, ID_TABLE)).size() == 2; }, 3000));
}

// Makes the launcher fail on purpose and checks both the error box and the entry appended to
// gui_err.log, which starts out removed.
TEST(KelvaneGui, LauncherFailureShowsTheBoxAndAppendsToGuiErrLog) {
    const fs::path log = g_programdata / "Kelvane" / "gui_err.log";
    fs::remove(log);
    // Set only around the start: the child inherits it through the null environment of
    // CreateProcessW, and clearing it right after keeps later starts normal.
    SetEnvironmentVariableW(L"KELVANE_GUI_TEST_FAIL", L"config");
    HANDLE p = start_gui(L"config");
    SetEnvironmentVariableW(L"KELVANE_GUI_TEST_FAIL", nullptr);
    ASSERT_NE(p, nullptr);
    HWND box = nullptr;
    EXPECT_TRUE(wait_for([&] { return (box = find_window_titled(L"Kelvane - blad (config)")) != nullptr; }, 20000));
    if (box) {
        EXPECT_NE(box_text(box).find("test: okno config nie powsta\u0142o (\u00b0C \u2013 \u017c\u00f3\u0142\u0107)"),
                  std::string::npos)
            << box_text(box);
        screenshot(g_shots, "error_box");
        // Presses the box's OK button.
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    EXPECT_EQ(WaitForSingleObject(p, 10000), WAIT_OBJECT_0);
    CloseHandle(p);
    const std::string entry = read_text(log);
    // The removed log now begins with this header, so the entry sits at offset 0.
    EXPECT_EQ(entry.rfind("\n--- config ---\n", 0), 0u) << entry;
    EXPECT_NE(entry.find("nie powsta\u0142o (\u00b0C \u2013 \u017c\u00f3\u0142\u0107)"), std::string::npos) << entry;
    EXPECT_EQ(count_windows(L"KelvaneSettingsWindow"), 0);
}

// The sandbox has no log file, so the log button only reports that on the info line.
TEST(KelvaneGui, StatusWindowLogButtonWithoutALog) {
    click(g_window, ID_LOG);
    EXPECT_TRUE(wait_for([] { return control_text(g_window, ID_INFO) == "Log jeszcze nie istnieje."; }, 3000))
        << control_text(g_window, ID_INFO);
}

TEST(KelvaneGui, StatusWindowSettingsButtonOpensTheSettingsWindow) {
    click(g_window, ID_SETTINGS);
    HWND settings = nullptr;
    ASSERT_TRUE(wait_for([&] { return (settings = FindWindowW(L"KelvaneSettingsWindow", nullptr)) != nullptr; }, 30000));
    PostMessageW(settings, WM_CLOSE, 0, 0);
    EXPECT_TRUE(wait_for([] { return FindWindowW(L"KelvaneSettingsWindow", nullptr) == nullptr; }, 10000));
}

// ---- the settings window ----

// Ids of its fields, in the order the form creates them (label, then field).
enum {
    // SET_SAVE to SET_LOG are the buttons and the log box; the field ids lie one above their
    // labels, so the form uses the ids in between for those labels.
    SET_SAVE = 402, SET_TEST_EMAIL = 403, SET_CHECK_NOW = 404, SET_LOG = 405,
    SET_HOST = 422, SET_PORT = 424, SET_LOGIN = 426, SET_PASSWORD = 428, SET_FROM = 430, SET_TO = 432,
    SET_HEALTH = 445, SET_FREE = 447, SET_INTERVAL = 449,
    SET_SKIP_STANDBY = 453, SET_MAX_SKIPS = 455, SET_MISSING = 456, SET_RESOLVED = 457, SET_REMIND = 459,
    SET_SHORT_TEST = 464, SET_LONG_TEST = 466, SET_TEST_HOUR = 468, SET_ALERT_SELF_TEST = 469,
    SET_ALERT_ERROR_LOG = 470,
};

// The fields sit inside a body window, so the search goes through every descendant; nullptr when
// none has the id.
HWND descendant(HWND root, int id) {
    const auto found = children_with_id(root, id);
    return found.empty() ? nullptr : found.front();
}

std::string field(HWND root, int id) { return text_of(descendant(root, id)); }

// WM_SETTEXT text is copied across processes by the system, so a local string works; it sets the
// field without typing.
void set_field(HWND root, int id, const std::wstring& text) {
    SendMessageW(descendant(root, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Closes the message box with this title; false when none came.
bool close_box(const std::wstring& title, int ms = 20000) {
    HWND box = nullptr;
    if (!wait_for([&] { return (box = find_window_titled(title)) != nullptr; }, ms)) return false;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return wait_for([&] { return find_window_titled(title) == nullptr; }, 5000);
}

// Each test gets a fresh GUI process in "config" mode, started from folder(), over a known
// config.json, and ends it in TearDown.
class SettingsWindow : public ::testing::Test {
protected:
    // The window from this folder (KelvaneGUI.exe and whatever lies beside it).
    virtual fs::path folder() const { return g_run; }
    void SetUp() override {
        // No extras section and no free_space_min_gb, so the form must show its defaults for
        // those, as the tests expect (5, 24, 0, -1).
        write_file(g_data / "config.json",
                   R"({"check_interval_minutes": 30, "smartctl_path": "", "thresholds": {"health_min_percent": 80},)"
                   R"( "email": {"enabled": true, "smtp_host": "smtp.x.pl", "smtp_port": 465, "username": "jan@x.pl",)"
                   R"( "password": "tajne", "from": "jan@x.pl", "from_name": "Jan", "to": ["a@x.pl", "b@x.pl"]}})");
        // Removed so each test sees only the monitor calls it caused itself.
        fs::remove(g_data / "monitor_calls.txt");
        process_ = start_gui_in(folder(), L"config");
        ASSERT_NE(process_, nullptr);
        ASSERT_TRUE(wait_for([&] { return (window_ = FindWindowW(L"KelvaneSettingsWindow", nullptr)) != nullptr; }, 30000));
        // The tests read and click fields, so they start only once the log box exists.
        ASSERT_TRUE(wait_for([&] { return descendant(window_, SET_LOG) != nullptr; }, 10000));
    }
    void TearDown() override {
        if (window_ && IsWindow(window_)) PostMessageW(window_, WM_CLOSE, 0, 0);
        if (process_) {
            // As in the environment's TearDown: close, wait up to 10 seconds, then kill.
            if (WaitForSingleObject(process_, 10000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
    }
    HANDLE process_ = nullptr;
    HWND window_ = nullptr;
};

// Checks that the form shows the file's values, then that a save normalises its input and that a
// bad number stops the save.
TEST_F(SettingsWindow, ShowsTheFileFillsAndSaves) {
    EXPECT_EQ(text_of(window_), "Kelvane \xe2\x80\x94 Konfiguracja");
    EXPECT_EQ(field(window_, SET_HOST), "smtp.x.pl");
    EXPECT_EQ(field(window_, SET_PORT), "465");
    EXPECT_EQ(field(window_, SET_TO), "a@x.pl, b@x.pl");
    EXPECT_EQ(field(window_, SET_HEALTH), "80");
    EXPECT_EQ(field(window_, SET_FREE), "5");
    EXPECT_EQ(field(window_, SET_INTERVAL), "30");
    EXPECT_EQ(SendMessageW(descendant(window_, SET_PASSWORD), EM_GETPASSWORDCHAR, 0, 0), 0x2022);
    screenshot(g_shots, "settings");
    EXPECT_EQ(light_area(window_), "") << "no system scroll bar, 3-D edge or white check box";

    set_field(window_, SET_INTERVAL, L"90.7");
    set_field(window_, SET_HEALTH, L"");
    set_field(window_, SET_FROM, L"  ");
    set_field(window_, SET_PORT, L"587 ");
    set_field(window_, SET_TO, L"a@x.pl\r\nb@x.pl\r\nc@x.pl");
    // GetDlgItem finds only direct children, so the save button is clicked through its own parent.
    click(descendant(window_, SET_SAVE) ? GetParent(descendant(window_, SET_SAVE)) : window_, SET_SAVE);
    ASSERT_TRUE(close_box(L"OK"));
    const std::string written = read_text(g_data / "config.json");
    EXPECT_NE(written.find("\"check_interval_minutes\": 90,"), std::string::npos) << written;
    EXPECT_NE(written.find("\"health_min_percent\": 0,"), std::string::npos) << written;
    EXPECT_NE(written.find("\"free_space_min_gb\": 5"), std::string::npos) << written;
    EXPECT_NE(written.find("\"smtp_port\": 587,"), std::string::npos) << written;
    EXPECT_NE(written.find("\"from\": \"jan@x.pl\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"c@x.pl\""), std::string::npos) << written;
    EXPECT_EQ(written.find("from_name"), std::string::npos) << written;
    // The password from the file, "tajne", must not appear as plain text in what the save wrote.
    EXPECT_EQ(written.find("\"tajne\""), std::string::npos) << "password stored in the clear: " << written;
    EXPECT_EQ(field(window_, SET_LOG), "Zapisano config.json\r\n");

    // A number field holding no number writes nothing.
    set_field(window_, SET_INTERVAL, L"abc");
    click(GetParent(descendant(window_, SET_SAVE)), SET_SAVE);
    ASSERT_TRUE(close_box(L"B\u0142\u0105d"));
    EXPECT_EQ(read_text(g_data / "config.json"), written);
}

// The extras keys, absent from the file, show their defaults; after edits the save must write the
// whole block with exactly this order and indentation.
TEST_F(SettingsWindow, ExtrasGroupShowsAndSavesItsKeys) {
    EXPECT_EQ(field(window_, SET_MAX_SKIPS), "24") << "a file without the section shows the defaults";
    EXPECT_EQ(field(window_, SET_REMIND), "0");
    EXPECT_EQ(SendMessageW(descendant(window_, SET_SKIP_STANDBY), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    SendMessageW(descendant(window_, SET_SKIP_STANDBY), BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(descendant(window_, SET_RESOLVED), BM_SETCHECK, BST_CHECKED, 0);
    set_field(window_, SET_MAX_SKIPS, L"6");
    set_field(window_, SET_REMIND, L"12");
    EXPECT_EQ(field(window_, SET_SHORT_TEST), "0");
    EXPECT_EQ(field(window_, SET_LONG_TEST), "0");
    EXPECT_EQ(field(window_, SET_TEST_HOUR), "-1");
    EXPECT_EQ(SendMessageW(descendant(window_, SET_ALERT_ERROR_LOG), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    set_field(window_, SET_SHORT_TEST, L"7");
    set_field(window_, SET_LONG_TEST, L"30");
    SendMessageW(descendant(window_, SET_ALERT_SELF_TEST), BM_SETCHECK, BST_CHECKED, 0);
    // Scrolls to the end of the form so the screenshot shows the extras group.
    PostMessageW(window_, WM_VSCROLL, SB_BOTTOM, 0);
    screenshot(g_shots, "settings_extras");
    click(GetParent(descendant(window_, SET_SAVE)), SET_SAVE);
    ASSERT_TRUE(close_box(L"OK"));
    const std::string written = read_text(g_data / "config.json");
    EXPECT_NE(written.find("\"extras\": {\n    \"skip_standby\": true,\n    \"standby_max_skips\": 6,\n"
                           "    \"alert_missing_disk\": false,\n    \"notify_resolved\": true,\n"
                           "    \"remind_every_hours\": 12,\n    \"report_plots\": false,\n"
                           "    \"prometheus_textfile\": \"\",\n    \"self_test_short_every_days\": 7,\n"
                           "    \"self_test_long_every_days\": 30,\n    \"self_test_hour\": -1,\n"
                           "    \"alert_self_test\": true,\n"
                           "    \"alert_error_log\": false\n  }"),
              std::string::npos)
        << written;
}

TEST_F(SettingsWindow, WheelScrollsWholeUnitsCutTowardZero) {
    // A fixed size gives a known scroll unit: one tenth of the client height, at least 1.
    SetWindowPos(window_, nullptr, 0, 0, 560, 480, SWP_NOMOVE | SWP_NOZORDER);
    // Sent, so it returns only after the window's thread has handled the resize before it.
    SendMessageW(window_, WM_NULL, 0, 0);   // its thread has laid the body out for the new size
    RECT rc;
    GetClientRect(window_, &rc);
    const int unit = std::max(1, static_cast<int>(rc.bottom) / 10);
    // How far the body sits above the client area (Wine keeps scroll bar
    // state out of reach of other processes).
    HWND body = FindWindowExW(window_, nullptr, L"KelvaneSettingsBody", nullptr);
    ASSERT_NE(body, nullptr);
    // The body's top in the window's coordinates is negative when scrolled, so its negation is the
    // scroll distance.
    auto pos = [&] {
        POINT top{0, 0};
        MapWindowPoints(body, window_, &top, 1);
        return static_cast<int>(-top.y);
    };
    // The wheel delta goes in the high word of wParam as a signed short; a negative delta scrolls
    // down.
    auto wheel = [&](int delta) {
        PostMessageW(window_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))), 0);
    };
    ASSERT_EQ(pos(), 0);
    // Expected totals traced step by step: -120 moves one unit to 1, -240 two more to 3; +60 and
    // -60 are half steps cut to nothing, so 3 stays; +120 goes back to 2 and +240 to 0.
    const struct { int delta, units; } steps[] = {{-120, 1}, {-240, 3}, {60, 3}, {-60, 3}, {120, 2}, {240, 0}};
    for (const auto& s : steps) {
        wheel(s.delta);
        // A step that must not move is checked again by the next one, which
        // expects the sum of whole units only.
        EXPECT_TRUE(wait_for([&] { return pos() == s.units * unit; }, 5000))
            << "after delta " << s.delta << ": " << pos() << " instead of " << s.units * unit;
    }
}

// The test-email run must save first, then copy disk_monitor.exe's standard output and standard
// error into the log box, indented two spaces, and close with the end line.
TEST_F(SettingsWindow, TestEmailSavesThenLogsTheMonitorOutput) {
    fs::remove(g_data / "monitor_calls.txt");
    click(GetParent(descendant(window_, SET_TEST_EMAIL)), SET_TEST_EMAIL);
    ASSERT_TRUE(close_box(L"OK"));
    // The stand-in writes UTF-8 as the monitor does, and one ANSI byte on
    // standard error, which reads as this system's code page gives it.
    wchar_t ansi_degree = 0;
    // The byte on standard error is read through this system's ANSI code page, so the expected
    // character is built the same way rather than written in.
    MultiByteToWideChar(CP_ACP, 0, "\xb0", 1, &ansi_degree, 1);
    const std::string want = "Zapisano config.json\r\nUruchamiam: test-email ...\r\n  Mail testowy wyslany\r\n"
                             "  \u00b0C \u2013 \u017c\u00f3\u0142\u0107\r\n  uwaga: 20" + utf8(std::wstring(1, ansi_degree)) + "C\r\n"
                             "\xe2\x80\x94 koniec testu maila \xe2\x80\x94\r\n";
    EXPECT_TRUE(wait_for([&] { return field(window_, SET_LOG) == want; }, 20000)) << field(window_, SET_LOG);
    PostMessageW(window_, WM_VSCROLL, SB_BOTTOM, 0);   // the log box sits at the end of the body
    screenshot(g_shots, "settings_log");
    EXPECT_EQ(light_area(window_), "") << "the log box and its scroll bar are dark too";
    // Only one call, test-email, since SetUp removed the calls file.
    EXPECT_EQ(read_text(g_data / "monitor_calls.txt"), "test-email\n");
}

// "once" is logged the same way, with the check's own end line.
TEST_F(SettingsWindow, CheckNowSavesThenLogsTheRunAndItsEnd) {
    click(GetParent(descendant(window_, SET_CHECK_NOW)), SET_CHECK_NOW);
    ASSERT_TRUE(close_box(L"OK"));
    const std::string want = "Zapisano config.json\r\nUruchamiam: once ...\r\n  Sprawdzanie zakonczone\r\n"
                             "\xe2\x80\x94 koniec sprawdzania \xe2\x80\x94\r\n";
    EXPECT_TRUE(wait_for([&] { return field(window_, SET_LOG) == want; }, 20000)) << field(window_, SET_LOG);
    EXPECT_EQ(read_text(g_data / "monitor_calls.txt"), "once\n");
}

// A folder holding KelvaneGUI.exe and, when given, this as disk_monitor.exe.
fs::path window_folder(const char* name, const char* monitor_bytes) {
    // remove_all first because copy_file with default options fails when the target already
    // exists; without monitor_bytes the folder holds no disk_monitor.exe.
    const fs::path folder = g_run / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(g_run / "KelvaneGUI.exe", folder / "KelvaneGUI.exe");
    if (monitor_bytes) write_file(folder / "disk_monitor.exe", monitor_bytes);
    return folder;
}

// SetUpTestSuite runs once before this suite's tests and builds the folder that folder() points
// SetUp's start at.
class SettingsWindowWithoutMonitor : public SettingsWindow {
protected:
    fs::path folder() const override { return g_run / "no-monitor"; }
    static void SetUpTestSuite() { window_folder("no-monitor", nullptr); }
};

// Without disk_monitor.exe beside the GUI, test e-mail must show the missing-file box, log one
// error line, save nothing and start nothing.
TEST_F(SettingsWindowWithoutMonitor, TestEmailShowsTheBoxAndNeitherSavesNorRuns) {
    const std::string before = read_text(g_data / "config.json");
    // Changes the interval so any save would change config.json and show in the comparison at the
    // end.
    set_field(window_, SET_INTERVAL, L"15");   // a change a save would write
    click(GetParent(descendant(window_, SET_TEST_EMAIL)), SET_TEST_EMAIL);
    HWND box = nullptr;
    ASSERT_TRUE(wait_for([&] { return (box = find_window_titled(L"Brak pliku disk_monitor")) != nullptr; }, 20000));
    const std::string dir = utf8(folder().wstring());
    EXPECT_EQ(box_text(box), "Nie znaleziono pliku:\n" + dir + "\\disk_monitor.exe\n\nPlik 'disk_monitor' musi lezec w tym "
                             "samym folderze\nco 'config_gui'. Skopiuj go do:\n" + dir);
    screenshot(g_shots, "settings_no_monitor");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(wait_for([] { return find_window_titled(L"Brak pliku disk_monitor") == nullptr; }, 5000));
    EXPECT_EQ(field(window_, SET_LOG), "BLAD: brak disk_monitor w katalogu " + dir + "\r\n");
    EXPECT_EQ(read_text(g_data / "config.json"), before) << "nothing saved";
    EXPECT_FALSE(fs::exists(g_data / "monitor_calls.txt"));
}

// The disk_monitor.exe here holds text, not a program, so starting it must fail.
class SettingsWindowWithBrokenMonitor : public SettingsWindow {
protected:
    fs::path folder() const override { return g_run / "broken-monitor"; }
    static void SetUpTestSuite() { window_folder("broken-monitor", "no program\n"); }
};

// The save still happens, then the start fails: the log holds the error text after the head, no
// end line, and a CRLF at the end.
TEST_F(SettingsWindowWithBrokenMonitor, CheckNowLogsTheFailedStartWithoutTheEndText) {
    click(GetParent(descendant(window_, SET_CHECK_NOW)), SET_CHECK_NOW);
    ASSERT_TRUE(close_box(L"OK"));   // saved before the run
    const std::string head = "Zapisano config.json\r\nUruchamiam: once ...\r\nB\xc5\x82\xc4\x85" "d: ";
    std::string log;
    // Waits for more than two characters after the head, so part of the error message has arrived
    // before the checks run.
    EXPECT_TRUE(wait_for([&] { log = field(window_, SET_LOG); return log.size() > head.size() + 2; }, 20000)) << log;
    EXPECT_EQ(log.rfind(head, 0), 0u) << log;
    EXPECT_EQ(log.find("koniec"), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n") << log;
}

// Closing the status window must end its process; a start with no word then opens the status
// window again, which the environment's TearDown later closes.
TEST(KelvaneGui, StatusWindowClosingEndsTheProcessAndFreesTheSingleInstance) {
    PostMessageW(g_window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(g_window_process, 10000), WAIT_OBJECT_0);
    CloseHandle(g_window_process);
    // The old handle is already closed, so the global takes the new process at once.
    g_window_process = start_gui(L"");   // no word: the status window again
    ASSERT_NE(g_window_process, nullptr);
    EXPECT_TRUE(wait_for([] { return (g_window = FindWindowW(L"KelvaneStatusWindow", nullptr)) != nullptr; }, 30000));
}

// ---- the e-mail wizard's window (setup_email.exe with no options) ----

TEST(WizardWindow, FillSaveAndClose) {
    // Runs setup_email.exe without options and waits for its window, then checks its dark look, a
    // refused save without a login and a full save.
    enum { WZ_LOGIN = 503, WZ_PASSWORD = 504, WZ_RECIPIENTS = 505, WZ_HOST = 506, WZ_PORT = 507, WZ_SAVE = 508 };
    // Removed so the file's later absence or content comes only from the wizard.
    fs::remove(g_data / "config.json");
    std::wstring cmd = L"\"" + (g_run / "setup_email.exe").wstring() + L"\"";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, g_run.c_str(), &si, &pi));
    CloseHandle(pi.hThread);
    HWND wizard = nullptr;
    ASSERT_TRUE(wait_for([&] { return (wizard = find_window_titled(L"Kelvane \u2014 e-mail")) != nullptr; }, 30000));
    // The recipients field starts with this default.
    EXPECT_EQ(control_text(wizard, WZ_RECIPIENTS), "root@localhost");
    EXPECT_EQ(SendMessageW(GetDlgItem(wizard, WZ_PASSWORD), EM_GETPASSWORDCHAR, 0, 0), 0x2022);
    screenshot(g_shots, "wizard");
    // The same dark theme as the other windows: BG behind, no light field edges or scroll bar.
    {
        const Capture shot = capture(wizard);
        ASSERT_GT(shot.width, 4);
        // Pixel (2, 2) of the client area must be the same background as the status window's.
        EXPECT_EQ(shot.at(2, 2), 0x1a1d23u);
        EXPECT_EQ(light_area(wizard), "");
    }
    // No login: the warning, nothing written.
    click(wizard, WZ_SAVE);
    ASSERT_TRUE(close_box(L"Uwaga"));
    EXPECT_FALSE(fs::exists(g_data / "config.json"));

    auto set = [&](int id, const wchar_t* text) { SendMessageW(GetDlgItem(wizard, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); };
    set(WZ_LOGIN, L" jan@x.pl ");
    set(WZ_PASSWORD, L"tajne");
    set(WZ_RECIPIENTS, L"a@x.pl; b@x.pl\r\nc@x.pl");
    set(WZ_HOST, L"smtp.x.pl");
    set(WZ_PORT, L"465");
    click(wizard, WZ_SAVE);
    ASSERT_TRUE(close_box(L"OK"));
    // A successful save ends the wizard by itself, with exit code 0; 99 guards against a failed
    // GetExitCodeProcess.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    const std::string written = read_text(g_data / "config.json");
    EXPECT_NE(written.find("\"smtp_host\": \"smtp.x.pl\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"use_ssl\": true"), std::string::npos) << written;
    EXPECT_NE(written.find("\"c@x.pl\""), std::string::npos) << written;
    EXPECT_NE(written.find("\"username\": \"jan@x.pl\""), std::string::npos) << written;
    EXPECT_EQ(written.find("\"tajne\""), std::string::npos) << written;
}
