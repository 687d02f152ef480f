// The settings window: the form of the view model in a scrollable body,
// drawn in the dark palette; saving through the configuration writer and
// monitor runs on workers that post their log lines back.
#include "core/config.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/platform_desktop.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/launcher.hpp"
#include "desktop/model/settings_view.hpp"
#include "desktop/win32/windows.hpp"

#include <thread>

namespace kelvane::win32 {

namespace pal = kelvane::palette;
namespace dm = kelvane::desktop;

namespace {

// Builds the settings form from the view model's groups of rows as child controls inside a body
// window, which slides vertically beside a palette-coloured scroll bar. The constructor registers
// the classes, makes the window and fonts, and builds the form from the merged configuration.
// Layout then records each group's top and bottom and each flat field's frame, which the body's
// WM_PAINT draws. Saving reads the controls back into field values, lets the model plan and judge
// the write, and reports through message boxes and the log box. Running the monitor saves first; a
// detached worker then posts each output line back as WM_APP_LOG for the window thread to append.
constexpr std::wstring_view BODY_CLASS = L"KelvaneSettingsBody";
// Id of the one-shot timer that ends the top-most state set by bring_to_front; WM_TIMER in
// handle_window matches on it.
constexpr UINT_PTR TOPMOST_TIMER = 2;
constexpr DWORD SETTINGS_STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// A kind outside the three listed falls through the switch to a plain OK box with no icon.
UINT box_flags(dm::BoxKind kind) {
    switch (kind) {
        case dm::BoxKind::Info: return MB_OK | MB_ICONINFORMATION;
        case dm::BoxKind::Warning: return MB_OK | MB_ICONWARNING;
        case dm::BoxKind::Error: return MB_OK | MB_ICONERROR;
    }
    return MB_OK;
}

// save appends this to the writer's error text only when the write failed, the process is not
// elevated and the configuration path cannot be read and replaced.
constexpr std::string_view ADMIN_NEEDED =
    " — do zapisu potrzebne są uprawnienia administratora (uruchom okno ustawień jako administrator)";

}  // namespace

// The DPI is read twice: once for the desktop so the new window can be sized, then for the monitor
// the window landed on, with the fonts remade for that second value. A throw while building the
// form is caught so the window still opens with the failure report; layout copes with the missing
// heading by giving the body a fixed height.
SettingsApp::SettingsApp() {
    register_settings_classes();
    dpi_ = window_dpi(nullptr);
    fonts_.create(dpi_);
    hwnd_ = create_window(SETTINGS_CLASS.data(), dm::SETTINGS_TITLE, SETTINGS_STYLE, dm::SETTINGS_WIDTH, dm::SETTINGS_HEIGHT,
                          dpi_, nullptr, this, "settings window");
    dpi_ = window_dpi(hwnd_);
    fonts_.create(dpi_);
    make_heading_font();
    icons_.apply(hwnd_);
    // Every form control is a child of the body; scrolling moves the body itself, so its top sits
    // at minus scroll_.
    body_ = create_child(hwnd_, BODY_CLASS.data(), "", WS_CLIPCHILDREN, 0, nullptr, {}, this);
    // The body's scroll bar in the palette, not the system's light one.
    vbar_ = create_scroll_bar(hwnd_, {[this] {
                                          RECT c;
                                          GetClientRect(hwnd_, &c);
                                          return ScrollState{body_height_, static_cast<int>(c.bottom), scroll_};
                                      },
                                      [this](int pos) { scroll_to(pos); }});
    // This is the baseline the form is filled from; save replaces it only after a successful
    // write.
    config_ = load_config_merged();
    try {
        build_form();
    } catch (const std::exception& e) {
        show_build_failure(dm::error_report({"KelvaneGUI.exe config", "App._build"}, "runtime_error", e.what()));
    }
    layout();
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    bring_to_front();
}

// Remade after each DPI change, because the font is sized for a given DPI.
void SettingsApp::make_heading_font() { heading_font_.make(L"Segoe UI", 14, true, dpi_); }

void SettingsApp::bring_to_front() {
    // Raise, top-most for a moment so it lands above the caller, then normal again, then focus.
    SetForegroundWindow(hwnd_);
    SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    // After 300 ms, WM_TIMER kills this timer and puts the window back to HWND_NOTOPMOST without
    // activating it.
    SetTimer(hwnd_, TOPMOST_TIMER, 300, nullptr);
    SetFocus(hwnd_);
}

// Ids are handed out in order from ID_SET_FIELD0, one per created control. A Check takes one, a
// CheckPair two, and every other kind two (label, then edit). So a group of Check, CheckPair and
// Text rows uses FIELD0, FIELD0+1 and +2, then +3 and +4. Each Row keeps its field description so
// that layout, paint and field_values can dispatch on its kind.
void SettingsApp::build_form() {
    heading_ = create_label(body_, ID_SET_HEADING, dm::SETTINGS_HEADING, SS_LEFT, heading_font_);
    set_label_colour(heading_, pal::ACCENT);
    const dm::FieldValues values = dm::form_values(config_);
    int id = ID_SET_FIELD0;
    for (const auto& group : dm::settings_form()) {
        Group g;
        g.title = group.title;
        for (const auto& row : group.rows) {
            Row r;
            r.field = row;
            switch (row.kind) {
                case dm::FieldKind::Check:
                    r.input = create_check(body_, id++, row.label, fonts_.normal);
                    break;
                case dm::FieldKind::CheckPair:
                    r.input = create_check(body_, id++, row.label, fonts_.normal);
                    r.input2 = create_check(body_, id++, row.label2, fonts_.normal);
                    break;
                case dm::FieldKind::Hint:
                    r.label = create_label(body_, id++, row.label, SS_LEFT, fonts_.normal);
                    set_label_colour(r.label, pal::GRAY);
                    break;
                // Every kind not named above becomes a label plus an edit, prefilled with the text
                // stored under the row's key.
                default: {
                    r.label = create_label(body_, id++, row.label, SS_LEFT, fonts_.normal);
                    DWORD style = WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
                    if (row.kind == dm::FieldKind::Masked) style |= ES_PASSWORD;
                    // The multi-line style replaces the single-line one rather than adding to it,
                    // so ES_AUTOHSCROLL and any ES_PASSWORD are dropped.
                    if (row.kind == dm::FieldKind::MultiLine)
                        style = WS_TABSTOP | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
                    r.input = create_child(body_, L"EDIT", values.text(row.key), style, id++, fonts_.normal);
                    if (row.kind == dm::FieldKind::Masked) SendMessageW(r.input, EM_SETPASSWORDCHAR, 0x2022, 0);
                    if (row.kind == dm::FieldKind::MultiLine) cover_scroll_bar(r.input);
                }
            }
            // Only check kinds receive a checked state; input is paired with key and input2 with
            // key2. A plain Check has no input2, and that null handle is skipped.
            for (HWND check : {r.input, r.input2}) {
                if (!check || (row.kind != dm::FieldKind::Check && row.kind != dm::FieldKind::CheckPair)) continue;
                const std::string& key = check == r.input ? row.key : row.key2;
                SendMessageW(check, BM_SETCHECK, values.check(key) ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            g.rows.push_back(r);
        }
        groups_.push_back(std::move(g));
    }
    // This order fixes buttons_ and the left-to-right order that layout places them in.
    const std::string_view labels[] = {dm::SAVE_BUTTON, dm::TEST_EMAIL_BUTTON, dm::CHECK_NOW_BUTTON};
    const int ids[] = {ID_SET_SAVE, ID_SET_TEST_EMAIL, ID_SET_CHECK_NOW};
    for (int i = 0; i < 3; ++i) buttons_[i] = create_button(body_, ids[i], labels[i], fonts_.normal);
    // The log box is read-only to the user; log() lifts that flag for each append and sets it
    // again afterwards.
    log_ = create_child(body_, L"EDIT", "", ES_LEFT | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL, ID_SET_LOG,
                 fonts_.normal);
    cover_scroll_bar(log_);
}

// The report goes to the GUI error log and into a monospaced label at the body's top left; the
// label's font is reset on DPI changes.
void SettingsApp::show_build_failure(const std::string& report) {
    dm::append_gui_err("config _build", report);
    error_label_ = create_label(body_, ID_SET_ERROR, dm::build_failure_text(report), SS_LEFT, fonts_.mono);
    set_label_colour(error_label_, "#d64545");
}

// Places everything in one top-down pass, accumulating y into body_height_. The body is then sized
// to at least the view height, and scroll_ is clamped to the new range. Text fields are borderless
// edits inset by pad inside r.frame, which WM_PAINT draws as their border. With no heading (the
// form failed to build), the body takes a fixed 420 px scaled.
void SettingsApp::layout() {
    if (!body_) return;
    RECT rc;
    GetClientRect(hwnd_, &rc);
    auto s = [this](int px) { return scale(px, dpi_); };
    const int bar_w = scroll_bar_width(dpi_);
    // The scroll bar takes the rightmost bar_w pixels; everything else is laid out in w, and the
    // bar is placed at x = w.
    const int w = std::max(0, static_cast<int>(rc.right) - bar_w);
    const int pad = s(4);   // between a flat field's edge and its text
    int y = 0;
    if (error_label_) {
        // Width is min(w, 600) minus 20, scaled; for example, w = 800 at 96 DPI gives 580.
        MoveWindow(error_label_, s(10), s(10), std::max(0, std::min(w, s(600)) - s(20)), s(400), FALSE);
    }
    if (heading_) {
        const SIZE hs = text_size(heading_, heading_font_, widen(dm::SETTINGS_HEADING));
        y = s(12);
        MoveWindow(heading_, s(10), y, hs.cx + 2, hs.cy, FALSE);
        y += hs.cy + s(8);
        // Labels take the widest label's width; fields start after it.
        int label_w = 0;
        // Hint rows are left out because they wrap across the full width instead of sitting in the
        // label column.
        for (const auto& g : groups_)
            for (const auto& r : g.rows)
                if (r.label && r.field.kind != dm::FieldKind::Hint)
                    label_w = std::max<int>(label_w, text_size(r.label, fonts_.normal, widen(r.field.label)).cx);
        const SIZE ch = text_size(body_, fonts_.normal, L"0");
        const int line_h = ch.cy;
        const int edit_h = line_h + s(8);
        const int group_title_h = text_size(body_, fonts_.heading, L"Ag").cy;
        for (auto& g : groups_) {
            y += s(6);
            g.top = y;
            int gy = y + group_title_h + s(6);
            const int left = s(10) + s(8);
            // At 96 DPI with a widest label of 120 px: 18 + 120 + 16 = 154.
            const int field_x = left + label_w + s(16);
            for (auto& r : g.rows) {
                // The field is its width_chars in digit widths plus 8, but no wider than the room
                // left after field_x and a 28 px margin, and no narrower than 40. For example, 30
                // chars × 7 px + 8 = 218; with w = 600 and field_x = 154 the room is 418, so 218
                // is kept.
                const int field_w = std::min(r.field.width_chars * static_cast<int>(ch.cx) + s(8), std::max(s(40), w - s(28) - field_x));
                switch (r.field.kind) {
                    case dm::FieldKind::Check: {
                        const SIZE t = text_size(r.input, fonts_.normal, widen(r.field.label));
                        MoveWindow(r.input, left, gy + s(4), t.cx + s(24), edit_h, FALSE);
                        gy += edit_h + s(8);
                        break;
                    }
                    case dm::FieldKind::CheckPair: {
                        const SIZE a = text_size(r.input, fonts_.normal, widen(r.field.label));
                        const SIZE b = text_size(r.input2, fonts_.normal, widen(r.field.label2));
                        MoveWindow(r.input, left, gy + s(4), a.cx + s(24), edit_h, FALSE);
                        MoveWindow(r.input2, field_x, gy + s(4), b.cx + s(24), edit_h, FALSE);
                        gy += edit_h + s(8);
                        break;
                    }
                    case dm::FieldKind::Hint: {
                        const int wrap = std::min(s(560), std::max(s(40), w - s(20) - left));
                        const int height = wrapped_size(r.label, fonts_.normal, widen(r.field.label), wrap).cy;
                        MoveWindow(r.label, left, gy, wrap, height, FALSE);
                        gy += height + s(6);
                        break;
                    }
                    default: {
                        // A multi-line field is lines × line height + 8; for example, 4 lines of
                        // 16 px give 72.
                        const int h = r.field.kind == dm::FieldKind::MultiLine ? r.field.lines * line_h + s(8) : edit_h;
                        const SIZE t = text_size(r.label, fonts_.normal, widen(r.field.label));
                        // Labels sit level with the field's text; the recipients' label at its top.
                        MoveWindow(r.label, left, gy + s(4) + s(4), t.cx + 2, t.cy, FALSE);
                        // Paint draws a frame only where it has width, so rows of the other kinds
                        // get no border.
                        r.frame = RECT{field_x, gy + s(4), field_x + field_w, gy + s(4) + h};
                        MoveWindow(r.input, field_x + pad, gy + s(4) + pad, std::max(0, field_w - 2 * pad), std::max(0, h - 2 * pad), FALSE);
                        gy += h + s(8);
                    }
                }
            }
            // The group box closes 4 px below its last row; the next group starts 6 px below that,
            // plus the 6 px added at the top of the loop.
            g.bottom = gy + s(4);
            y = g.bottom + s(6);
        }
        // The buttons, 4 px apart, then the log box.
        y += s(8);
        int x = s(10), button_h = 0;
        SIZE sizes[3];
        // All three buttons share the tallest one's height so the row stays level.
        for (int i = 0; i < 3; ++i) {
            sizes[i] = button_size(buttons_[i], fonts_, dpi_);
            button_h = std::max<int>(button_h, sizes[i].cy);
        }
        for (int i = 0; i < 3; ++i) {
            MoveWindow(buttons_[i], x, y, sizes[i].cx, button_h, FALSE);
            x += sizes[i].cx + s(4);
        }
        y += button_h + s(8);
        // The log box is LOG_LINES text lines tall plus 8, framed like the fields.
        const int log_h = dm::LOG_LINES * line_h + s(8);
        log_frame_ = RECT{s(10), y, std::max(s(10), w - s(10)), y + log_h};
        MoveWindow(log_, s(10) + pad, y + pad, std::max(0, w - s(20) - 2 * pad), std::max(0, log_h - 2 * pad), FALSE);
        y += log_h + s(10);
    } else {
        y = s(420);
    }
    body_height_ = y;
    const int view_h = rc.bottom;
    // With body 900 and view 600, scroll_ may be 0 to 300; a body shorter than the view gives a
    // negative bound, which max turns into 0.
    scroll_ = std::max(0, std::min(scroll_, body_height_ - view_h));
    // The body is at least as tall as the view, so its background covers the whole client area
    // below short content.
    MoveWindow(body_, 0, -scroll_, w, std::max(body_height_, view_h), TRUE);
    MoveWindow(vbar_, w, 0, bar_w, view_h, TRUE);
    sync_scroll_bar(vbar_);
    // Fields moved into view for the first time must paint too.
    RedrawWindow(body_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// One step is a tenth of the client height, and at least 1 px; for example, a 600 px view scrolls
// 60 px per unit.
int SettingsApp::scroll_unit() const {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    return std::max(1, static_cast<int>(rc.bottom) / 10);
}

// Clamps exactly as layout does, syncs the bar, then moves the body without resizing it and
// repaints its children.
void SettingsApp::scroll_to(int pos) {
    RECT rc;
    GetClientRect(hwnd_, &rc);
    scroll_ = std::max(0, std::min(pos, body_height_ - static_cast<int>(rc.bottom)));
    sync_scroll_bar(vbar_);
    SetWindowPos(body_, nullptr, 0, -scroll_, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    RedrawWindow(body_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// The model turns the wheel delta into a count of units; each unit is scroll_unit pixels.
void SettingsApp::on_wheel(int delta) { scroll_to(scroll_ + dm::wheel_units(delta) * scroll_unit()); }

// Reads each control back under the same keys build_form filled it from; hint rows carry no value.
dm::FieldValues SettingsApp::field_values() const {
    dm::FieldValues v;
    for (const auto& g : groups_)
        for (const auto& r : g.rows) {
            switch (r.field.kind) {
                case dm::FieldKind::Hint: break;
                case dm::FieldKind::Check:
                    v.set_check(r.field.key, SendMessageW(r.input, BM_GETCHECK, 0, 0) == BST_CHECKED);
                    break;
                case dm::FieldKind::CheckPair:
                    v.set_check(r.field.key, SendMessageW(r.input, BM_GETCHECK, 0, 0) == BST_CHECKED);
                    v.set_check(r.field.key2, SendMessageW(r.input2, BM_GETCHECK, 0, 0) == BST_CHECKED);
                    break;
                default: v.set_text(r.field.key, window_text(r.input));
            }
        }
    return v;
}

void SettingsApp::show_box(const dm::NoticeBox& box) {
    MessageBoxW(hwnd_, widen(box.text).c_str(), widen(box.title).c_str(), box_flags(box.kind));
}

// Returns false only when the plan has no document to write. A failed write still returns true
// after its outcome box. Any notice in plan.before is shown before anything is written.
bool SettingsApp::save() {
    const dm::SavePlan plan = dm::plan_save(field_values());
    if (plan.before) show_box(*plan.before);
    if (!plan.write) return false;
    std::string error;
    const bool ok = save_config(*plan.write, &error);
    if (!ok && !platform::running_elevated() && !platform::may_read_and_replace(paths().config_path)) error += ADMIN_NEEDED;
    const dm::SaveOutcome outcome = dm::save_outcome(ok, error);
    if (ok) config_ = *plan.write;
    if (outcome.log_line) log(*outcome.log_line);
    show_box(outcome.box);
    return true;
}

// The monitor's presence is checked before saving, so a missing program costs no write; the log
// line and box name the executable's folder. The worker captures the window handle and its own
// copies of the strings, not this.
void SettingsApp::run_script(std::string argument, std::string end_text) {
    const std::filesystem::path monitor = dm::monitor_program();
    std::error_code ec;
    if (!std::filesystem::exists(monitor, ec)) {
        const std::string dir = platform::path_text(platform::executable_dir());
        log(dm::missing_monitor_log(dir));
        show_box(dm::missing_monitor_box(platform::path_text(monitor), dir));
        return;
    }
    if (!save()) return;   // the form holds no usable document
    HWND hwnd = hwnd_;
    std::thread([hwnd, monitor, argument = std::move(argument), end_text = std::move(end_text)] {
        // Each line is heap-allocated and handed to post_result; the WM_APP_LOG handler takes
        // ownership back with taken.
        auto post = [hwnd](std::string line) { post_result(hwnd, WM_APP_LOG, new std::string(std::move(line))); };
        post(dm::run_start_line(argument));
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(dm::RUN_TIMEOUT_SECONDS);
        options.no_console = false;   // the one child that keeps its console
        platform::ProcessResult result;
        try {
            // The process runs with RUN_TIMEOUT_SECONDS as its limit. A throw, or any status other
            // than Exited, posts one error line and ends the worker.
            result = platform::run_process({platform::path_text(monitor), argument}, options);
        } catch (const std::exception& e) {
            post(dm::run_error_line(e.what()));
            return;
        }
        if (result.status != platform::ProcessStatus::Exited) {
            post(dm::run_error_line(result.error));
            return;
        }
        // The monitor writes UTF-8 to its redirected output whatever the console's
        // code page; bytes that are no UTF-8 (a message of the system's own) are
        // read in the ANSI code page rather than shown as replacement marks.
        for (auto& line : dm::run_output_lines(utf8_or_ansi(result.out), utf8_or_ansi(result.err), end_text))
            post(std::move(line));
    }).detach();
}

// Appends at the end by placing an empty selection there and replacing it, then scrolls the caret
// into view. The read-only flag is dropped only for the duration of the append.
void SettingsApp::log(const std::string& text) {
    SendMessageW(log_, EM_SETREADONLY, FALSE, 0);
    const int end = GetWindowTextLengthW(log_);
    SendMessageW(log_, EM_SETSEL, end, end);
    SendMessageW(log_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(widen(text + "\r\n").c_str()));
    SendMessageW(log_, EM_SCROLLCARET, 0, 0);
    SendMessageW(log_, EM_SETREADONLY, TRUE, 0);
}

// The filter returns true to consume a message. Only wheel messages aimed at any window under this
// top-level window are taken.
int SettingsApp::run() {
    return run_message_loop(Keys::Dialog, [this](const MSG& msg) {
        // The wheel scrolls the body wherever the pointer or focus is.
        if (msg.message != WM_MOUSEWHEEL || GetAncestor(msg.hwnd, GA_ROOT) != hwnd_) return false;
        on_wheel(GET_WHEEL_DELTA_WPARAM(msg.wParam));
        return true;
    });
}

// Both window classes share this procedure; messages are split by handle between the frame and the
// body.
LRESULT SettingsApp::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    // Nothing of ours while the window or its body is still being made.
    if (!hwnd_ || (hwnd != hwnd_ && hwnd != body_)) return DefWindowProcW(hwnd, msg, wp, lp);
    return hwnd == hwnd_ ? handle_window(msg, wp, lp) : handle_body(msg, wp, lp);
}

LRESULT SettingsApp::handle_window(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_SIZE:
            layout();
            return 0;
        case WM_GETMINMAXINFO:
            return keep_min_size(lp, dm::SETTINGS_MIN_WIDTH, dm::SETTINGS_MIN_HEIGHT, dpi_);
        case WM_DPICHANGED: {
            // The new DPI arrives in the high word of wp.
            dpi_ = HIWORD(wp);
            fonts_.create(dpi_);
            make_heading_font();
            // Every body child first gets the normal font; the heading and error label are then
            // given their own fonts again.
            EnumChildWindows(body_, [](HWND h, LPARAM f) { set_font(h, reinterpret_cast<HFONT>(f)); return TRUE; },
                             reinterpret_cast<LPARAM>(fonts_.normal.get()));
            if (heading_) set_font(heading_, heading_font_);
            if (error_label_) set_font(error_label_, fonts_.mono);
            take_suggested_rect(hwnd_, lp);
            layout();
            return 0;
        }
        case WM_MOUSEWHEEL:
            on_wheel(GET_WHEEL_DELTA_WPARAM(wp));
            return 0;
        case WM_VSCROLL: {
            // The body's own bar is drawn by the kit; this serves keyboards and tools.
            RECT c;
            GetClientRect(hwnd_, &c);
            int pos = scroll_;
            switch (LOWORD(wp)) {
                case SB_LINEUP: pos -= scroll_unit(); break;
                case SB_LINEDOWN: pos += scroll_unit(); break;
                case SB_PAGEUP: pos -= static_cast<int>(c.bottom); break;
                case SB_PAGEDOWN: pos += static_cast<int>(c.bottom); break;
                case SB_THUMBTRACK:
                // The thumb position arrives in the 16-bit high word of wp.
                case SB_THUMBPOSITION: pos = HIWORD(wp); break;
                case SB_TOP: pos = 0; break;
                // body_height_ lies past the range, and scroll_to clamps it to the last position.
                case SB_BOTTOM: pos = body_height_; break;
            }
            scroll_to(pos);
            return 0;
        }
        case WM_TIMER:
            if (wp == TOPMOST_TIMER) {
                KillTimer(hwnd_, TOPMOST_TIMER);
                SetWindowPos(hwnd_, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                return 0;
            }
            break;
        // lp carries a string allocated by run_script's worker; taken frees it once this handler
        // is done.
        case WM_APP_LOG: {
            log(*taken<std::string>(lp));
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

// The body paints the group boxes and field frames itself; the controls paint their own contents
// through the colour messages below.
LRESULT SettingsApp::handle_body(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_PAINT: {
            const PaintScope paint(body_, pal::BG);
            HDC dc = paint.dc();
            const RECT& rc = paint.client();
            // The group boxes: a PANEL frame with the title in ACCENT on its top edge.
            auto s = [this](int px) { return scale(px, dpi_); };
            HGDIOBJ old_font = SelectObject(dc, fonts_.heading);
            SetBkMode(dc, OPAQUE);
            SetBkColor(dc, colour(pal::BG));
            SetTextColor(dc, colour(pal::ACCENT));
            for (const auto& g : groups_) {
                const std::wstring title = widen(g.title);
                SIZE t;
                GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &t);
                // The frame's top runs through the middle of the title. The opaque title text,
                // drawn after the frame, covers the line behind it.
                RECT frame{s(10), g.top + t.cy / 2, rc.right - s(10), g.bottom};
                // A pen is made for each group; when it is swapped back out, the returned pen is
                // deleted.
                HGDIOBJ old_pen = SelectObject(dc, CreatePen(PS_SOLID, 1, colour(pal::PANEL)));
                HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
                RoundRect(dc, frame.left, frame.top, frame.right, frame.bottom, s(6), s(6));
                DeleteObject(SelectObject(dc, old_pen));
                SelectObject(dc, old_brush);
                TextOutW(dc, s(18), g.top, title.c_str(), static_cast<int>(title.size()));
            }
            SelectObject(dc, old_font);
            // The focused field's frame is drawn differently; EN_SETFOCUS and EN_KILLFOCUS
            // invalidate the body so the frames repaint.
            HWND focus = GetFocus();
            for (const auto& g : groups_)
                for (const auto& r : g.rows)
                    if (r.frame.right > r.frame.left) paint_field_frame(dc, r.frame, focus == r.input);
            if (log_) paint_field_frame(dc, log_frame_, focus == log_);
            return 0;
        }
        // Reported as erased so the system leaves the background alone; WM_PAINT fills it.
        case WM_ERASEBKGND:
            return 1;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            // The read-only log box asks as a label does; it is a field.
            if (reinterpret_cast<HWND>(lp) != log_) return label_colours(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp));
            [[fallthrough]];
        case WM_CTLCOLOREDIT:
            return field_colours(reinterpret_cast<HDC>(wp));
        case WM_DRAWITEM:
            if (draw_control(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp), fonts_)) return TRUE;
            break;
        case WM_COMMAND:
            if (HIWORD(wp) == EN_SETFOCUS || HIWORD(wp) == EN_KILLFOCUS) {
                // The flat field's border shows the focus.
                InvalidateRect(body_, nullptr, FALSE);
                return 0;
            }
            // Check boxes are matched by is_check before the button ids, so a click on one never
            // reaches the switch below.
            if (HIWORD(wp) == BN_CLICKED && is_check(reinterpret_cast<HWND>(lp))) {
                toggle_check(reinterpret_cast<HWND>(lp));
                return 0;
            }
            if (HIWORD(wp) == BN_CLICKED) {
                switch (LOWORD(wp)) {
                    case ID_SET_SAVE: save(); return 0;
                    case ID_SET_TEST_EMAIL: run_script("test-email", std::string(dm::TEST_EMAIL_END)); return 0;
                    case ID_SET_CHECK_NOW: run_script("once", std::string(dm::CHECK_NOW_END)); return 0;
                }
            }
            break;
    }
    return DefWindowProcW(body_, msg, wp, lp);
}

// Runs once per process through the static flag. Both classes point at window_proc<SettingsApp>,
// which leads into handle.
void register_settings_classes() {
    static bool done = false;
    if (done) return;
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    constexpr UINT redraw = CS_HREDRAW | CS_VREDRAW;
    require_class({SETTINGS_CLASS.data(), &window_proc<SettingsApp>, brush(pal::BG), redraw}, "settings window");
    require_class({BODY_CLASS.data(), &window_proc<SettingsApp>, brush(pal::BG), redraw}, "settings body");
    done = true;
}

}  // namespace kelvane::win32
