// The status window: header with the service line, the disk table, the
// info line and the buttons; a refresh every 10 s after the last one ended.
#include "core/palette.hpp"
#include "core/platform.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/check_now.hpp"
#include "desktop/model/service_query.hpp"
#include "desktop/model/status_view.hpp"
#include "desktop/qt/theme.hpp"
#include "desktop/qt/windows.hpp"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kelvane::qt {

namespace pal = kelvane::palette;
namespace dm = kelvane::desktop;

namespace {

// Used for each item's size hint and for the table's minimum height.
constexpr int ROW_HEIGHT = 26;

// Prefers the icon file found by find_window_icon when it loads as a non-null icon; otherwise it
// asks the icon theme for "kelvane".
QIcon window_icon() {
    if (auto path = dm::find_window_icon()) {
        QIcon icon(qs(platform::path_text(*path)));
        if (!icon.isNull()) return icon;
    }
    return QIcon::fromTheme("kelvane");
}

}  // namespace

// Lets the settings window use the same icon lookup.
QIcon kelvane_icon() { return window_icon(); }

// Builds a flat, non-expandable QTreeWidget used as a table. Headings, widths and alignments come
// from `columns`, which must hold at least `count` entries. The last column stretches to fill the
// width.
QTreeWidget* make_table(QWidget* parent, const dm::TableColumn* columns, std::size_t count) {
    auto* table = new QTreeWidget(parent);
    table->setColumnCount(static_cast<int>(count));
    QStringList headings;
    for (std::size_t i = 0; i < count; ++i) headings << qs(columns[i].heading);
    table->setHeaderLabels(headings);
    table->setRootIsDecorated(false);
    table->setUniformRowHeights(true);
    table->setItemsExpandable(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->header()->setSectionsMovable(false);
    table->header()->setStretchLastSection(true);
    table->header()->setFont(ui_font(9, true));
    for (std::size_t i = 0; i < count; ++i) {
        table->setColumnWidth(static_cast<int>(i), columns[i].width);
        table->headerItem()->setTextAlignment(static_cast<int>(i),
                                              columns[i].centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }
    return table;
}

// Indexes `columns` by cell position, so `cells` must not be longer than the column array. A given
// colour applies to every cell; nullopt keeps the default text colour.
QTreeWidgetItem* add_row(QTreeWidget* table, const dm::TableColumn* columns, const std::vector<std::string>& cells,
                         std::optional<std::string_view> colour) {
    auto* item = new QTreeWidgetItem(table);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const int c = static_cast<int>(i);
        item->setText(c, qs(cells[i]));
        item->setTextAlignment(c, columns[i].centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
        if (colour) item->setForeground(c, QColor(qs(*colour)));
        item->setSizeHint(c, QSize(0, ROW_HEIGHT));
        if (!cells[i].empty()) item->setToolTip(c, qs(cells[i]));   // the whole text of a cut-off cell
    }
    return item;
}

StatusApp::StatusApp(std::filesystem::path monitor) : monitor_(std::move(monitor)) {
    setObjectName("status_window");
    setWindowTitle(qs(dm::STATUS_TITLE));
    setWindowIcon(window_icon());
    resize(dm::STATUS_WIDTH, dm::STATUS_HEIGHT);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(0);
    auto* title = new QLabel("Kelvane", this);
    title->setObjectName("title");
    title->setFont(ui_font(16, true));
    set_colour(title, pal::ACCENT);
    auto* mark = new QLabel("ORVA", this);
    mark->setObjectName("mark");
    mark->setFont(ui_font(9));
    set_colour(mark, pal::GRAY);
    service_ = new QLabel(qs(dm::SERVICE_LABEL_INITIAL), this);
    service_->setObjectName("service");
    service_->setFont(ui_font(10));
    set_colour(service_, pal::GRAY);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addSpacing(8);
    header->addWidget(mark, 0, Qt::AlignBottom);
    header->addStretch(1);
    header->addWidget(service_, 0, Qt::AlignVCenter);
    root->addLayout(header);

    table_ = make_table(this, dm::STATUS_COLUMNS, std::size(dm::STATUS_COLUMNS));
    table_->setObjectName("table");
    // Many disks: a scroll bar once the rows pass the window's height.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Room for eight rows plus the header: with a 24 px header, 8·26+24 = 232 px.
    table_->setMinimumHeight(ROW_HEIGHT * 8 + table_->header()->sizeHint().height());
    auto* table_box = new QVBoxLayout;
    table_box->setContentsMargins(12, 6, 12, 6);
    table_box->addWidget(table_);
    root->addLayout(table_box, 1);

    info_ = new QLabel(this);
    info_->setObjectName("info");
    info_->setWordWrap(true);
    set_colour(info_, pal::GRAY);
    auto* info_box = new QVBoxLayout;
    info_box->setContentsMargins(14, 0, 14, 0);
    info_box->addWidget(info_);
    root->addLayout(info_box);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 10, 10, 10);
    buttons->setSpacing(4);
    struct Button {
        std::string_view label;
        const char* name;
        void (StatusApp::*action)();
    };
    // The order of this array is the order of the buttons.
    const Button list[] = {
        {dm::BUTTON_CHECK_NOW, "check_now", &StatusApp::check_now},
        {dm::BUTTON_DETAILS, "details", &StatusApp::show_smart},
        {dm::BUTTON_EXPORT, "export", &StatusApp::export_report},
        {dm::BUTTON_LOG, "log", &StatusApp::open_log},
        {dm::BUTTON_SETTINGS, "settings", &StatusApp::open_settings},
        {dm::BUTTON_REFRESH, "refresh", &StatusApp::refresh},
    };
    for (const auto& b : list) {
        // The stretch before Refresh pushes that button to the right end.
        if (b.action == &StatusApp::refresh) buttons->addStretch(1);
        auto* button = new QPushButton(qs(b.label), this);
        button->setObjectName(b.name);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QPushButton::clicked, this, [this, action = b.action] {
            // Clears any hold set by an export, so the periodic refresh may replace the info line
            // again.
            info_hold_.release();   // the user acts: the info line follows again
            guarded([&] { (this->*action)(); });
        });
        buttons->addWidget(button);
    }
    root->addLayout(buttons);

    // Single-shot and restarted after each tick, so the interval counts from the end of the
    // previous refresh rather than from its start.
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(dm::REFRESH_MS);
    connect(timer_, &QTimer::timeout, this, [this] {
        guarded([this] { refresh(); });
        schedule_tick();
    });
    // The first refresh runs at once; the timer only covers the later ones.
    refresh();
    schedule_tick();
    // The window holds the focus at first, so no button wears the focus ring
    // before the keyboard is used.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
}

void StatusApp::schedule_tick() { timer_->start(); }

// With no colour the label keeps its current colour and only the text changes.
void StatusApp::set_info(const std::string& text, std::optional<std::string_view> colour) {
    if (colour) set_colour(info_, *colour);
    info_->setText(qs(text));
}

// exchange returns the previous flag value, so a call made while a query is running returns at
// once. The worker clears the flag itself through its own copy of the handle before handing back
// the status.
void StatusApp::start_service_query() {
    // One query at a time on a worker, so a slow service manager never
    // freezes the window; its answer updates the label when it comes.
    if (service_busy_->exchange(true)) return;
    run_worker(
        this,
        [busy = service_busy_] {
            dm::ServiceStatus status = dm::service_status();
            busy->store(false);
            return status;
        },
        [this](dm::ServiceStatus status) {
            // Runs with the worker's result and sets the service label's text and colour.
            service_->setText(qs(dm::service_label(status)));
            set_colour(service_, status.colour);
        });
}

// The service query starts without blocking, while the status view is loaded on the calling
// thread. The table is cleared and rebuilt from scratch on each call.
void StatusApp::refresh() {
    start_service_query();
    const dm::StatusView view = dm::load_status_view();
    table_->clear();
    for (const auto& r : view.rows) {
        // Rows marked bad are drawn red; all others are drawn green.
        auto* item = add_row(table_, dm::STATUS_COLUMNS, {r.dysk, r.status, r.temp, r.realloc, r.pending, r.zuzycie},
                             r.bad ? pal::RED : pal::GREEN);
        // The whole name, serial and problem texts on the name and verdict.
        item->setToolTip(0, qs(r.tooltip));
        item->setToolTip(1, qs(r.tooltip));
    }
    // While an export result is held, the periodic refresh leaves the info line alone.
    if (!info_hold_.held(dm::InfoHold::Clock::now())) set_info(view.info.text, view.info.colour);
}

// Shows the starting info text and forces an immediate repaint, so the text appears before control
// returns to the event loop. The check script then runs on a worker thread.
void StatusApp::check_now() {
    const dm::InfoLine info = dm::check_now_info();
    set_info(info.text, info.colour);
    info_->repaint();
    QPointer<QObject> self(this);
    // The script receives three steps: request a check from the monitor, sleep for a given time,
    // and queue a refresh on the UI thread. The refresh step always reports true.
    QThread* thread = QThread::create([self, monitor = monitor_] {
        dm::run_check_now(dm::check_now_script(),
                          {[&monitor] { dm::request_check(monitor); },
                           [](std::chrono::milliseconds step) { QThread::msleep(static_cast<unsigned long>(step.count())); },
                           [self] {
                               // The cast is reached only when post_to_ui finds the window still
                               // alive.
                               post_to_ui(self, [self] { static_cast<StatusApp*>(self.data())->refresh(); });
                               return true;
                           }});
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void StatusApp::show_smart() { open_details_window(this, monitor_); }

// Shows the busy text at once, runs the export on a worker, and then shows its outcome.
void StatusApp::export_report() {
    set_info(std::string(dm::EXPORT_BUSY_TEXT), pal::AMBER);
    info_->repaint();
    run_worker(
        this, [monitor = monitor_] { return dm::run_export(monitor); },
        [this](dm::ExportOutcome outcome) {
            set_info(outcome.info.text, outcome.info.colour);
            // The hold keeps the export result on screen against the periodic refresh, until it
            // lapses or a button is clicked.
            info_hold_.hold(dm::InfoHold::Clock::now());
            dm::open_report_folder(outcome);
        });
}

// Nothing changes when open_log returns no info line.
void StatusApp::open_log() {
    if (auto info = dm::open_log()) set_info(info->text, info->colour);
}

void StatusApp::open_settings() { dm::open_settings(); }

}  // namespace kelvane::qt
