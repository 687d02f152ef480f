/*
 * Builds the email-setup window with Qt: a fixed-size grid of labelled fields, prefilled from the
 * options' window form, and one save button. Clicking save reads the fields back by their object
 * names and asks the setup_email planner whether the input can be written. It then writes the
 * configuration, reports the outcome in a message box and closes the window only after a
 * successful write. run_wizard_window creates and themes a QApplication when none exists, shows
 * the window and blocks in a local event loop until the window is destroyed.
 */
#include "desktop/qt/wizard_window.hpp"

#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "desktop/qt/theme.hpp"
#include "setup_email/window_form.hpp"
#include "setup_email/window_runner.hpp"
#include "setup_email/write_config.hpp"

#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace kelvane::qt {

namespace wz = kelvane::setup_email;
namespace pal = kelvane::palette;

namespace {


// Every label gets 10 px at the sides and 5 px above and below, matching the margins of the field
// cells; the hint and the SMTP label then set their vertical margins to zero.
QLabel* label(QWidget* parent, std::string_view text) {
    auto* l = new QLabel(qs(text), parent);
    l->setContentsMargins(10, 5, 10, 5);
    return l;
}

// Fields `chars` characters wide, centred in their cells with 10/5 px around.
template <typename Field>
Field* field(QWidget* parent, const char* name, int chars) {
    // The object name is how save_and_close finds the field again, so it must match the names
    // looked up there.
    auto* f = new Field(parent);
    f->setObjectName(name);
    // At most that wide; narrower when the fixed window leaves less room.
    f->setMaximumWidth(f->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 12);
    // The minimum caps the count at 12 characters, so a 34-character field can shrink to 7 * 12 +
    // 12 = 96 px, while the 12-character port field gets the same minimum and maximum and keeps
    // one width.
    f->setMinimumWidth(f->fontMetrics().horizontalAdvance(QLatin1Char('0')) * std::min(chars, 12) + 12);
    // Expanding lets the field grow across its cell up to the maximum; Fixed keeps it at its own
    // height.
    f->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return f;
}

// Every early return leaves the window open (a rejected form or a failed write); only the success
// path runs `saved` and closes it.
void save_and_close(QWidget* window, const std::function<void()>& saved) {
    // Each field is looked up among the window's children by the object name given in
    // make_wizard_window.
    const auto text = [window](const char* name) { return u8(window->findChild<QLineEdit*>(name)->text()); };
    const wz::WindowForm form{text("login"), text("password"),
                              u8(window->findChild<QPlainTextEdit*>("recipients")->toPlainText()), text("host"),
                              text("port")};
    // The plan holds either an input to write or a title and text for a box; `error` chooses an
    // Error box over a Warning.
    const wz::WindowSave plan = wz::plan_window_save(form);
    if (!plan.input) return show_box(window, plan.error ? Box::Error : Box::Warning, plan.warning_title, plan.warning_text);
    json written;
    try {
        // write_config returns the written document, which saved_text turns into the confirmation
        // shown below.
        written = wz::write_config(*plan.input);
    } catch (const std::exception& e) {
        // A failed write never reads as success; the window stays for another try.
        std::string text = std::string("Nie udało się zapisać: ") + e.what();
        // The hint about root permissions is added only when the data directory from paths() is
        // not writable; any other failure shows the exception's message alone.
        if (!QFileInfo(qs(paths().data_dir.string())).isWritable())
            text += "\n\nDo zapisu potrzebne są uprawnienia roota (uruchom setup_email jako root).";
        return show_box(window, Box::Error, "Błąd", text);
    }
    // The information box comes before `saved` and the close, so the caller's callback runs only
    // after the user has seen it.
    show_box(window, Box::Info, "OK", wz::saved_text(written));
    if (saved) saved();
    // Under run_wizard_window the window has WA_DeleteOnClose, so this close destroys it and ends
    // that function's event loop.
    window->close();
}

}  // namespace

// The form is computed once from the options; the returned widget has no parent, so whoever calls
// this owns it.
QWidget* make_wizard_window(const wz::Options& options, std::function<void()> saved) {
    const wz::WindowForm form = wz::window_form(options);
    auto* w = new QWidget;
    w->setObjectName("wizard_window");
    w->setWindowTitle(qs(wz::WINDOW_TITLE));
    w->setFixedSize(wz::WINDOW_WIDTH, wz::WINDOW_HEIGHT);
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(0, 5, 0, 5);
    grid->setSpacing(0);
    // Column 1, the fields, takes all spare width; column 0 stays as wide as its widest label.
    grid->setColumnStretch(1, 1);

    auto* heading = label(w, wz::WINDOW_HEADING);
    heading->setObjectName("heading");
    heading->setFont(ui_font(13, true));
    set_colour(heading, pal::ACCENT);
    grid->addWidget(heading, 0, 0, 1, 2, Qt::AlignLeft);
    auto* hint = label(w, wz::WINDOW_HINT);
    hint->setContentsMargins(10, 0, 10, 0);
    hint->setWordWrap(true);
    // 440 px of text plus the label's 10 px margin on each side.
    hint->setMaximumWidth(440 + 20);
    set_colour(hint, pal::GRAY);
    // No alignment: a wrapped label placed by alignment keeps its one-line width.
    grid->addWidget(hint, 1, 0, 1, 2);

    auto* login = field<QLineEdit>(w, "login", 34);
    login->setText(qs(form.login));
    auto* password = field<QLineEdit>(w, "password", 34);
    password->setEchoMode(QLineEdit::Password);
    password->setText(qs(form.password));
    auto* recipients = field<QPlainTextEdit>(w, "recipients", 26);
    // Tab moves on to the next field instead of typing a tab, so the whole form can be walked with
    // the keyboard.
    recipients->setTabChangesFocus(true);
    // Three text lines plus 12 px, so three recipients are visible without scrolling.
    recipients->setFixedHeight(recipients->fontMetrics().lineSpacing() * 3 + 12);
    recipients->setPlainText(qs(form.recipients));
    auto* host = field<QLineEdit>(w, "host", 34);
    host->setText(qs(form.host));
    auto* port = field<QLineEdit>(w, "port", 12);
    port->setText(qs(form.port));

    // Centred: a field narrower than its cell sits in the middle (no
    // alignment, so it still grows up to its width in characters).
    auto cell = [grid](QWidget* widget, int row, Qt::Alignment align) {
        // AlignCenter counts as no alignment, as the comment above explains; only the port field
        // passes AlignLeft and sits at its fixed width on the cell's left.
        auto* box = new QGridLayout;
        box->setContentsMargins(10, 5, 10, 5);
        if (align == Qt::AlignCenter)
            box->addWidget(widget, 0, 0);
        else
            box->addWidget(widget, 0, 0, align);
        grid->addLayout(box, row, 1);
    };
    grid->addWidget(label(w, wz::LOGIN_LABEL), 2, 0, Qt::AlignLeft);
    cell(login, 2, Qt::AlignCenter);
    grid->addWidget(label(w, wz::PASSWORD_LABEL), 3, 0, Qt::AlignLeft);
    cell(password, 3, Qt::AlignCenter);
    // Aligned to the top so the label stays level with the first line of the three-line recipients
    // box.
    grid->addWidget(label(w, wz::RECIPIENTS_LABEL), 4, 0, Qt::AlignLeft | Qt::AlignTop);
    cell(recipients, 4, Qt::AlignCenter);
    // A rule across both columns in row 5 separates the recipients from the SMTP settings.
    auto* line = new QFrame(w);
    line->setFrameShape(QFrame::HLine);
    auto* line_box = new QGridLayout;
    line_box->setContentsMargins(10, 6, 10, 6);
    line_box->addWidget(line);
    grid->addLayout(line_box, 5, 0, 1, 2);
    auto* smtp = label(w, wz::SMTP_LABEL);
    smtp->setContentsMargins(10, 0, 10, 0);
    grid->addWidget(smtp, 6, 0, 1, 2, Qt::AlignLeft);
    grid->addWidget(label(w, wz::HOST_LABEL), 7, 0, Qt::AlignLeft);
    cell(host, 7, Qt::AlignCenter);
    grid->addWidget(label(w, wz::PORT_LABEL), 8, 0, Qt::AlignLeft);
    cell(port, 8, Qt::AlignLeft);

    auto* save = new QPushButton(qs(wz::SAVE_CLOSE_BUTTON), w);
    save->setObjectName("save");
    // As the default button it is pressed by Enter in a line edit.
    save->setDefault(true);
    save->setCursor(Qt::PointingHandCursor);
    auto* save_box = new QGridLayout;
    save_box->setContentsMargins(10, 12, 10, 12);
    save_box->addWidget(save, 0, 0, Qt::AlignCenter);
    grid->addLayout(save_box, 9, 0, 1, 2);
    // The empty row 10 takes all spare height, keeping the rows above packed at the top.
    grid->setRowStretch(10, 1);
    // `saved` is moved into the slot; guarded keeps an exception from save_and_close inside this
    // one click.
    QObject::connect(save, &QPushButton::clicked, w, [w, saved = std::move(saved)] {
        guarded([&] { save_and_close(w, saved); });
    });
    login->setFocus();
    return w;
}

std::optional<int> run_wizard_window(const wz::Options& options) {
    // Checked before any QApplication is made, since creating one without a display would abort.
    if (!display_available()) return std::nullopt;
    std::unique_ptr<QApplication> own;
    // An existing application is reused as it is; otherwise one is created and themed here and
    // destroyed when this function returns.
    if (!qApp) {
        // QApplication keeps references to argc and argv for its whole life, so they are statics
        // rather than locals.
        static int argc = 1;
        static char name[] = "setup_email";
        static char* argv[] = {name, nullptr};
        own = std::make_unique<QApplication>(argc, argv);
        apply_theme(*own);
    }
    // No callback is needed: a successful save closes the window, which already ends the loop.
    QWidget* window = make_wizard_window(options, {});
    window->setAttribute(Qt::WA_DeleteOnClose);
    QEventLoop loop;
    QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    window->raise();
    window->activateWindow();
    // Returns once the window is destroyed, whichever way it was closed.
    loop.exec();
    // Saved or closed without saving: both end with status 0.
    return 0;
}

}  // namespace kelvane::qt

namespace kelvane::setup_email {

// setup_email's window on a Linux desktop.
WindowRunner window_runner() { return &qt::run_wizard_window; }

}  // namespace kelvane::setup_email
