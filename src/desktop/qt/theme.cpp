/*
 * Shared look and helpers for the Qt windows: a font list, a dark palette, and a style sheet whose
 * placeholders are filled from the palette. apply_theme must run on the QApplication before any
 * window is built, so the style, palette, font and sheet reach every widget. Per-widget colours go
 * through set_colour, which also records them for colour_of. Message boxes go through show_box,
 * which a registered handler can replace. post_to_ui and guarded together carry worker results
 * onto the UI thread and keep their exceptions out of the event loop.
 */
#include "desktop/qt/theme.hpp"

#include "core/palette.hpp"
#include "core/platform.hpp"

#include <QMessageBox>
#include <QPalette>
#include <QStyleFactory>
#include <QVariant>

#include <mutex>

namespace kelvane::qt {

namespace pal = kelvane::palette;

namespace {

// Segoe UI is the design's face; DejaVu Sans is the stand-in Debian always
// has; the emoji on the buttons come from Noto Color Emoji.
const QStringList FAMILIES{"Segoe UI", "DejaVu Sans", "Noto Color Emoji"};

// Guards the handler between set_box_handler and show_box, which may run on different threads.
std::mutex g_box_mutex;
BoxHandler g_box_handler;

// Replaces each placeholder with its palette colour. The order matters: @ACCENT2 comes before
// @ACCENT, otherwise "@ACCENT2" would become the accent colour followed by a stray "2".
QString fill(QString sheet) {
    const std::pair<const char*, std::string_view> names[] = {
        {"@BG", pal::BG},         {"@PANEL", pal::PANEL},   {"@FG", pal::FG},       {"@ACCENT2", pal::ACCENT2},
        {"@ACCENT", pal::ACCENT}, {"@ON", pal::ON_ACCENT},  {"@GRAY", pal::GRAY},     {"@HANDLE", pal::SCROLL_HANDLE},
        {"@CHECK", pal::CHECK_BORDER},
    };
    for (const auto& [name, value] : names) sheet.replace(name, qs(value));
    return sheet;
}

}  // namespace

// Reports true when any of the three variables is set and non-empty; QT_QPA_PLATFORM counts, so a
// platform chosen explicitly is enough.
bool display_available() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (auto v = platform::get_env(name); v && !v->empty()) return true;
    return false;
}

QString style_sheet() {
    // Flat widgets without borders on the dark palette; hover wins over
    // pressed, so :pressed comes first.
    return fill(R"(
QWidget { background: @BG; color: @FG; }
QLabel { background: @BG; color: @FG; }
QPushButton { background: @PANEL; color: @FG; border: 1px solid @PANEL; padding: 6px 10px; }
QPushButton:focus { border: 1px solid @ACCENT; }
QPushButton:pressed { background: @ACCENT2; color: @ON; }
QPushButton:hover { background: @ACCENT; color: @ON; }
QTreeView { background: @PANEL; color: @FG; border: none; outline: 0; }
QTreeView::item { height: 26px; border: none; }
QTreeView::item:selected { background: @ACCENT2; color: @ON; }
QHeaderView { background: @BG; border: none; }
QHeaderView::section { background: @BG; color: @ACCENT; font-weight: bold; font-size: 9pt; border: none; padding: 4px 4px; }
QTabWidget::pane { background: @BG; border: none; }
QTabBar::tab { background: @PANEL; color: @FG; padding: 6px 12px; border: none; margin-right: 2px; }
QTabBar::tab:selected { background: @ACCENT; color: @ON; }
QScrollBar:vertical { background: @BG; width: 14px; border: none; margin: 0; }
QScrollBar::handle:vertical { background: @HANDLE; min-height: 24px; border: none; margin: 2px 3px; }
QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: @GRAY; }
QScrollBar::handle:vertical:pressed, QScrollBar::handle:horizontal:pressed { background: @ACCENT; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: @BG; }
QScrollBar:horizontal { background: @BG; height: 14px; border: none; margin: 0; }
QScrollBar::handle:horizontal { background: @HANDLE; min-width: 24px; border: none; margin: 3px 2px; }
QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: @BG; }
QLineEdit, QPlainTextEdit { background: @PANEL; color: @FG; border: 1px solid #3a3f4a; padding: 3px;
  selection-background-color: @ACCENT2; selection-color: @ON; lineedit-password-character: 8226; }
QLineEdit:focus, QPlainTextEdit:focus { border: 1px solid @ACCENT; }
QGroupBox { border: 1px solid #3a3f4a; margin-top: 12px; padding-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; color: @ACCENT; }
QCheckBox { background: transparent; color: @FG; spacing: 6px; }
QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid @CHECK; background: @PANEL; }
QCheckBox::indicator:checked { background: @ACCENT; border: 1px solid @ACCENT; }
QCheckBox::indicator:focus { border: 1px solid @ACCENT; }
QTabWidget::tab-bar { left: 0; }
QTabBar { background: @BG; }
QScrollArea { border: none; }
QFrame[frameShape="4"] { color: #3a3f4a; }
QMessageBox QLabel { background: transparent; }
)");
}

// Any weight other than bold comes out as normal, and point size is set directly.
QFont ui_font(int points, bool bold) {
    QFont font;
    font.setFamilies(FAMILIES);
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

void apply_theme(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    p.setColor(QPalette::Window, QColor(qs(pal::BG)));
    p.setColor(QPalette::WindowText, QColor(qs(pal::FG)));
    p.setColor(QPalette::Base, QColor(qs(pal::PANEL)));
    p.setColor(QPalette::AlternateBase, QColor(qs(pal::PANEL)));
    p.setColor(QPalette::Text, QColor(qs(pal::FG)));
    p.setColor(QPalette::Button, QColor(qs(pal::PANEL)));
    p.setColor(QPalette::ButtonText, QColor(qs(pal::FG)));
    p.setColor(QPalette::Highlight, QColor(qs(pal::ACCENT2)));
    p.setColor(QPalette::HighlightedText, QColor(qs(pal::ON_ACCENT)));
    p.setColor(QPalette::ToolTipBase, QColor(qs(pal::PANEL)));
    p.setColor(QPalette::ToolTipText, QColor(qs(pal::FG)));
    p.setColor(QPalette::PlaceholderText, QColor(qs(pal::GRAY)));
    app.setPalette(p);
    app.setFont(ui_font(9));
    app.setStyleSheet(style_sheet());
}

// The colour is stored as a property so colour_of can read it back. The widget's own sheet sets
// the text colour over the application sheet.
void set_colour(QWidget* widget, std::string_view colour) {
    widget->setProperty("colour", qs(colour));
    widget->setStyleSheet("color: " + qs(colour) + ";");
}

std::string colour_of(const QWidget* widget) { return u8(widget->property("colour").toString()); }

void set_box_handler(BoxHandler handler) {
    std::lock_guard lock(g_box_mutex);
    g_box_handler = std::move(handler);
}

// The handler is copied under the lock and called outside it, so a handler may itself call
// set_box_handler without deadlocking. With no handler set, a modal Qt box matching the kind is
// shown.
void show_box(QWidget* parent, Box kind, const std::string& title, const std::string& text) {
    BoxHandler handler;
    {
        std::lock_guard lock(g_box_mutex);
        handler = g_box_handler;
    }
    if (handler) return handler(kind, title, text);
    switch (kind) {
        case Box::Info: QMessageBox::information(parent, qs(title), qs(text)); break;
        case Box::Warning: QMessageBox::warning(parent, qs(title), qs(text)); break;
        case Box::Error: QMessageBox::critical(parent, qs(title), qs(text)); break;
    }
}

// Queued on qApp, so fn runs later on the UI thread. It is skipped if the receiver has been
// destroyed by then, and it runs inside guarded.
void post_to_ui(QPointer<QObject> receiver, std::function<void()> fn) {
    QMetaObject::invokeMethod(
        qApp, [receiver, fn = std::move(fn)] {
            if (receiver) guarded(fn);
        },
        Qt::QueuedConnection);
}

// Swallows every exception from fn, including those without a std::exception base.
void guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (...) {
        // Nothing reaches the event loop; the window stays as it was.
    }
}

}  // namespace kelvane::qt
