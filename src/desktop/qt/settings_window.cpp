// The settings window: the form of the view model in a scrolling body,
// saving through the configuration writer, and monitor runs on workers
// whose output lines land in the log box.
#include "core/config.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/launcher.hpp"
#include "desktop/model/settings_view.hpp"
#include "desktop/qt/theme.hpp"
#include "desktop/qt/windows.hpp"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace kelvane::qt {

namespace pal = kelvane::palette;
namespace dm = kelvane::desktop;

namespace {

// Caps the shared label column in build_form; a label measured wider than this wraps instead. For
// example, a widest label of 350 px gives a 290 px column.
constexpr int MAX_LABEL_WIDTH = 290;

// Turns a filesystem path into a QString through the platform's text form. QFileInfo needs this
// for the config file and data directory checks.
QString path_q(const std::filesystem::path& p) { return qs(platform::path_text(p)); }

// A field `chars` average characters wide in the window's font (DejaVu
// Sans, the usual stand-in, has far wider digits than Segoe UI).
int chars_wide(const QWidget* w, int chars) { return w->fontMetrics().averageCharWidth() * chars + 12; }

// The box's height is fixed at `lines` line spacings plus 12 px for frame and padding, so a line
// spacing of 15 and 4 lines gives 72 px. Tab moves focus instead of inserting a tab character.
// Used for the multi-line fields and for the log.
QPlainTextEdit* text_box(QWidget* parent, int lines) {
    auto* box = new QPlainTextEdit(parent);
    box->setTabChangesFocus(true);
    box->setFixedHeight(box->fontMetrics().lineSpacing() * lines + 12);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    return box;
}

}  // namespace

// The order of steps matters here. The body exists before build_form fills it, and config_ is
// loaded first because form_values reads it. A build failure replaces the form with an error
// label. log_ stays null if the build threw before the log box was made.
SettingsApp::SettingsApp(std::filesystem::path monitor) : monitor_(std::move(monitor)) {
    setObjectName("settings_window");
    setWindowTitle(qs(dm::SETTINGS_TITLE));
    setWindowIcon(kelvane_icon());
    resize(dm::SETTINGS_WIDTH, dm::SETTINGS_HEIGHT);
    setMinimumSize(dm::SETTINGS_MIN_WIDTH, dm::SETTINGS_MIN_HEIGHT);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("scroll");
    scroll_->setWidgetResizable(true);   // the body takes the view's width
    scroll_->setFrameShape(QFrame::NoFrame);
    // The vertical bar is always shown, so the body's width does not change when the content
    // starts or stops overflowing.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget(scroll_);
    body->setObjectName("body");
    scroll_->setWidget(body);
    root->addWidget(scroll_);

    // config_ is the document the form was filled from. save replaces it only after a successful
    // write.
    config_ = load_config_merged();
    try {
        build_form(body);
    } catch (const std::exception& e) {
        show_build_failure(body, dm::error_report({"kelvane-gui config", "App._build"}, "runtime_error", e.what()));
    }
    // The file is there but root's: say so instead of showing defaults as if they were the settings.
    const QFileInfo file(path_q(paths().config_path));
    // Skipped when the log box was never built, since log dereferences log_.
    if (log_ && file.exists() && !file.isReadable()) log(std::string(dm::CONFIG_UNREADABLE_LOG));
    // Installed on the whole application, so wheel events from any child widget reach eventFilter.
    qApp->installEventFilter(this);
}

// Lays out the body grid: the heading in row 0, one row per group, then the buttons, the log and a
// final stretch row. Each form field becomes a Row in rows_, in form order. field_values later
// casts each input by its kind, so the widget types chosen here must stay in step with those
// casts.
void SettingsApp::build_form(QWidget* body) {
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(0, 1);

    auto* heading = new QLabel(qs(dm::SETTINGS_HEADING), body);
    heading->setObjectName("heading");
    heading->setFont(ui_font(14, true));
    heading->setContentsMargins(10, 12, 10, 8);
    set_colour(heading, pal::ACCENT);
    grid->addWidget(heading, 0, 0, 1, 3, Qt::AlignLeft);

    const dm::FieldValues values = dm::form_values(config_);
    // The fields of all three groups start at one line, after the widest label.
    int label_width = 0;
    // Check and Hint rows span the label column themselves, so they are left out of the
    // measurement; 8 px is added as padding. Labels measuring 120 and 210 px give a column of 218
    // px.
    for (const auto& group : dm::settings_form())
        for (const auto& field : group.rows)
            if (field.kind != dm::FieldKind::Hint && field.kind != dm::FieldKind::Check)
                label_width = std::max(label_width, QFontMetrics(ui_font(9)).horizontalAdvance(qs(field.label)) + 8);
    // A longer label wraps rather than push the fields past the window's edge.
    label_width = std::min(label_width, MAX_LABEL_WIDTH);
    // Row 0 of the outer grid holds the heading.
    int grid_row = 1;
    for (const auto& group : dm::settings_form()) {
        auto* box = new QGroupBox(qs(group.title), body);
        box->setFont(ui_font(9, true));
        auto* form = new QGridLayout(box);
        form->setContentsMargins(8, 10, 8, 6);
        form->setHorizontalSpacing(16);
        form->setVerticalSpacing(8);
        form->setColumnStretch(2, 1);
        // The same minimum in every group keeps the inputs of all groups on one vertical line,
        // even when a group's own labels are shorter.
        form->setColumnMinimumWidth(0, label_width);
        int r = 0;
        for (const auto& field : group.rows) {
            Row row;
            row.field = field;
            switch (field.kind) {
                case dm::FieldKind::Check: {
                    auto* check = new QCheckBox(qs(field.label), box);
                    check->setChecked(values.check(field.key));
                    // A lone checkbox carries its own label, so it spans both the label and the
                    // input column.
                    form->addWidget(check, r, 0, 1, 2, Qt::AlignLeft);
                    row.input = check;
                    break;
                }
                // Two checkboxes side by side; the second reads and writes key2 through input2.
                case dm::FieldKind::CheckPair: {
                    auto* a = new QCheckBox(qs(field.label), box);
                    auto* b = new QCheckBox(qs(field.label2), box);
                    a->setChecked(values.check(field.key));
                    b->setChecked(values.check(field.key2));
                    form->addWidget(a, r, 0, Qt::AlignLeft);
                    form->addWidget(b, r, 1, Qt::AlignLeft);
                    row.input = a;
                    row.input2 = b;
                    break;
                }
                case dm::FieldKind::Hint: {
                    auto* hint = new QLabel(qs(field.label), box);
                    hint->setObjectName("hint");
                    hint->setWordWrap(true);
                    hint->setMaximumWidth(560);
                    set_colour(hint, pal::GRAY);
                    // No alignment: a wrapped label placed by alignment keeps its one-line width.
                    form->addWidget(hint, r, 0, 1, 3);
                    break;
                }
                default: {
                    auto* label = new QLabel(qs(field.label), box);
                    label->setWordWrap(true);
                    // A fixed width equal to the shared column makes inputs start at the same x in
                    // every group.
                    label->setFixedWidth(label_width);
                    QWidget* input = nullptr;
                    if (field.kind == dm::FieldKind::MultiLine) {
                        auto* text = text_box(box, field.lines);
                        text->setPlainText(qs(values.text(field.key)));
                        input = text;
                        // Top alignment puts the label beside the first line of the taller text
                        // box.
                        form->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignTop);
                    } else {
                        auto* edit = new QLineEdit(qs(values.text(field.key)), box);
                        if (field.kind == dm::FieldKind::Masked) edit->setEchoMode(QLineEdit::Password);
                        input = edit;
                        form->addWidget(label, r, 0, Qt::AlignLeft | Qt::AlignVCenter);
                    }
                    // The font must be set before the width line below, because chars_wide
                    // measures with the widget's own font metrics.
                    for (QWidget* w : {static_cast<QWidget*>(label), input}) w->setFont(ui_font(9));
                    // With an average character width of 7 px and width_chars 30, the width is
                    // 7·30+12 = 222 px.
                    input->setFixedWidth(chars_wide(input, field.width_chars));
                    form->addWidget(input, r, 1, Qt::AlignLeft);
                    row.input = input;
                }
            }
            // Inputs are named after their keys: input after key, input2 after key2. Hint rows
            // have no input and are skipped.
            for (QWidget* w : {row.input, row.input2})
                if (w) {
                    w->setObjectName(qs(w == row.input ? field.key : field.key2));
                    w->setFont(ui_font(9));
                }
            // Hint rows are stored too, with null inputs; field_values ignores them by kind.
            rows_.push_back(row);
            ++r;
        }
        auto* cell = new QVBoxLayout;
        cell->setContentsMargins(10, 6, 10, 6);
        cell->addWidget(box);
        // Each group sits in its own margin layout spanning all three grid columns.
        grid->addLayout(cell, grid_row++, 0, 1, 3);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 8, 10, 8);
    buttons->setSpacing(4);
    auto* save_button = new QPushButton(qs(dm::SAVE_BUTTON), body);
    save_button->setObjectName("save");
    auto* test_button = new QPushButton(qs(dm::TEST_EMAIL_BUTTON), body);
    test_button->setObjectName("test_email");
    auto* check_button = new QPushButton(qs(dm::CHECK_NOW_BUTTON), body);
    check_button->setObjectName("check_now");
    // Every button action runs inside guarded, so an exception from save or run_script ends that
    // action without reaching the event loop.
    connect(save_button, &QPushButton::clicked, this, [this] { guarded([this] { save(); }); });
    connect(test_button, &QPushButton::clicked, this,
            [this] { guarded([this] { run_script("test-email", std::string(dm::TEST_EMAIL_END)); }); });
    connect(check_button, &QPushButton::clicked, this,
            [this] { guarded([this] { run_script("once", std::string(dm::CHECK_NOW_END)); }); });
    for (auto* b : {save_button, test_button, check_button}) {
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    grid->addLayout(buttons, grid_row++, 0, 1, 3);

    log_ = text_box(body, dm::LOG_LINES);
    log_->setObjectName("log");
    log_->setReadOnly(true);
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* log_cell = new QVBoxLayout;
    log_cell->setContentsMargins(10, 0, 10, 10);
    log_cell->addWidget(log_);
    grid->addLayout(log_cell, grid_row++, 0, 1, 3);
    // The empty row after the log takes the spare height, which keeps the form at the top of a
    // tall window.
    grid->setRowStretch(grid_row, 1);
}

// Writes the report to the GUI error log, then shows it in the body. If build_form got as far as
// creating its grid, the label goes in a new row below whatever was already added. Otherwise a
// fresh vertical layout is made for the body.
void SettingsApp::show_build_failure(QWidget* body, const std::string& report) {
    dm::append_gui_err("config _build", report);
    auto* box = body->layout() ? body->layout() : new QVBoxLayout(body);
    auto* label = new QLabel(qs(dm::build_failure_text(report)), body);
    label->setObjectName("build_error");
    label->setWordWrap(true);
    label->setMaximumWidth(600);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont mono;
    mono.setFamilies({"Consolas", "DejaVu Sans Mono"});
    mono.setPointSize(9);
    label->setFont(mono);
    label->setContentsMargins(10, 10, 10, 10);
    set_colour(label, pal::RED);
    if (auto* grid = qobject_cast<QGridLayout*>(box))
        grid->addWidget(label, grid->rowCount(), 0, 1, 3);
    else
        box->addWidget(label);
}

// Reads the widgets back into FieldValues. Each static_cast relies on the widget type build_form
// created for that kind. Check and CheckPair give booleans, MultiLine and the rest give UTF-8
// text.
dm::FieldValues SettingsApp::field_values() const {
    dm::FieldValues v;
    for (const auto& r : rows_) {
        switch (r.field.kind) {
            case dm::FieldKind::Hint: break;
            case dm::FieldKind::Check: v.set_check(r.field.key, static_cast<QCheckBox*>(r.input)->isChecked()); break;
            case dm::FieldKind::CheckPair:
                v.set_check(r.field.key, static_cast<QCheckBox*>(r.input)->isChecked());
                v.set_check(r.field.key2, static_cast<QCheckBox*>(r.input2)->isChecked());
                break;
            case dm::FieldKind::MultiLine:
                v.set_text(r.field.key, u8(static_cast<QPlainTextEdit*>(r.input)->toPlainText()));
                break;
            default: v.set_text(r.field.key, u8(static_cast<QLineEdit*>(r.input)->text()));
        }
    }
    return v;
}

namespace {
// Maps the model's box kind to the window one; Error and any unlisted value fall through to
// Box::Error.
Box box_kind(dm::BoxKind kind) {
    switch (kind) {
        case dm::BoxKind::Info: return Box::Info;
        case dm::BoxKind::Warning: return Box::Warning;
        case dm::BoxKind::Error: break;
    }
    return Box::Error;
}
}  // namespace

// plan_save gives an optional notice to show first and an optional document to write. The result
// is false only when there is no document. A failed write still returns true, so run_script goes
// on to start the monitor after it.
bool SettingsApp::save() {
    const dm::SavePlan plan = dm::plan_save(field_values());
    if (plan.before) show_box(this, box_kind(plan.before->kind), plan.before->title, plan.before->text);
    if (!plan.write) return false;
    std::string error;
    const bool ok = save_config(*plan.write, &error);
    // On failure the raw error is reworded by save_error, which is also told whether the data
    // directory is writable.
    if (!ok) error = dm::save_error(error, QFileInfo(path_q(paths().data_dir)).isWritable());
    const dm::SaveOutcome outcome = dm::save_outcome(ok, error);
    if (ok) config_ = *plan.write;
    if (outcome.log_line) log(*outcome.log_line);
    show_box(this, box_kind(outcome.box.kind), outcome.box.title, outcome.box.text);
    return true;
}

// Checks that the monitor program exists, saves the form, then runs the monitor with `argument` on
// a new QThread. Each produced line is queued back to the UI thread, where log appends it. When
// the thread finishes it deletes itself.
void SettingsApp::run_script(const std::string& argument, const std::string& end_text) {
    std::error_code ec;
    if (!std::filesystem::exists(monitor_, ec)) {
        const std::string dir = platform::path_text(monitor_.parent_path());
        log(dm::missing_monitor_log(dir));
        const dm::NoticeBox box = dm::missing_monitor_box(platform::path_text(monitor_), dir);
        show_box(this, Box::Error, box.title, box.text);
        return;
    }
    if (!save()) return;   // the form holds no usable document
    // The guarded pointer lets each queued line see whether the window still exists before
    // touching it.
    QPointer<QObject> self(this);
    auto post = [self](std::string line) {
        // The cast runs only after post_to_ui has found the receiver still alive.
        post_to_ui(self, [self, line = std::move(line)] { static_cast<SettingsApp*>(self.data())->log(line); });
    };
    // monitor_, argument and end_text are copied into the lambda, so the worker never reads the
    // window's members.
    QThread* thread = QThread::create([post, monitor = monitor_, argument, end_text] {
        post(dm::run_start_line(argument));
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(dm::RUN_TIMEOUT_SECONDS);
        options.no_console = false;
        platform::ProcessResult result;
        try {
            result = platform::run_process({platform::path_text(monitor), argument}, options);
        } catch (const std::exception& e) {
            // post returns void, so this posts one error line and ends the thread body.
            return post(dm::run_error_line(e.what()));
        } catch (...) {
            return post(dm::run_error_line("przerwano"));
        }
        // Any status other than a normal exit, such as a timeout, gives one error line built from
        // result.error and no output lines.
        if (result.status != platform::ProcessStatus::Exited) return post(dm::run_error_line(result.error));
        for (auto& line : dm::run_output_lines(result.out, result.err, end_text)) post(std::move(line));
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Appends one line, then scrolls to the bottom so the newest line is visible. It touches widgets,
// so worker threads reach it only through post_to_ui.
void SettingsApp::log(const std::string& text) {
    log_->appendPlainText(qs(text));
    log_->verticalScrollBar()->setValue(log_->verticalScrollBar()->maximum());
}

// Raises the window, keeps it on top for 300 ms, then clears the flag. Changing a window flag
// hides the window in Qt, so each change is followed by show().
void SettingsApp::bring_to_front() {
    // Each step may fail on some desktops; none stops the window.
    guarded([this] { raise(); });
    guarded([this] {
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        show();
    });
    QTimer::singleShot(300, this, [this] {
        guarded([this] {
            setWindowFlag(Qt::WindowStaysOnTopHint, false);
            show();
        });
    });
    guarded([this] { activateWindow(); });
}

bool SettingsApp::eventFilter(QObject* watched, QEvent* event) {
    // The wheel scrolls the body wherever the pointer is in this window,
    // one unit per whole notch.
    if (event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Events for widgets in other windows pass through untouched.
    if (!widget || widget->window() != this) return false;
    // wheel_units turns the raw angle delta into whole scroll units.
    const int units = dm::wheel_units(static_cast<QWheelEvent*>(event)->angleDelta().y());
    QScrollBar* bar = scroll_->verticalScrollBar();
    // One unit is a tenth of the viewport height, at least 1 px. A 500 px viewport and 2 units
    // move the bar 100 px. Returning true consumes the event, so an inner text box does not scroll
    // as well.
    bar->setValue(bar->value() + units * std::max(1, scroll_->viewport()->height() / 10));
    return true;
}

}  // namespace kelvane::qt
