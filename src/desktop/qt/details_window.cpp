// SMART details: one tab per disk with its identity, health and attribute
// table; the records load on a worker while "Wczytuje dane SMART..." shows.
#include "core/palette.hpp"
#include "core/json_text.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/details_view.hpp"
#include "desktop/qt/theme.hpp"
#include "desktop/qt/windows.hpp"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kelvane::qt {

namespace pal = kelvane::palette;
namespace dm = kelvane::desktop;

namespace {

QWidget* make_tab(const dm::DiskTab& tab, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 8, 0, 8);
    box->setSpacing(0);
    auto* line1 = new QLabel(qs(tab.line1), page);
    line1->setObjectName("line1");
    line1->setFont(ui_font(11, true));
    line1->setContentsMargins(10, 0, 10, 0);
    line1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_colour(line1, pal::ACCENT);
    auto* line2 = new QLabel(qs(tab.line2), page);
    line2->setObjectName("line2");
    line2->setFont(ui_font(9));
    line2->setContentsMargins(10, 2, 10, 8);
    line2->setTextInteractionFlags(Qt::TextSelectableByMouse);
    set_colour(line2, tab.line2_colour);
    box->addWidget(line1);
    box->addWidget(line2);
    auto* table = make_table(page, dm::ATTRIBUTE_COLUMNS, std::size(dm::ATTRIBUTE_COLUMNS));
    table->setObjectName("attributes");
    for (const auto& r : tab.rows)
        add_row(table, dm::ATTRIBUTE_COLUMNS, {r.id, r.name, r.value, r.worst, r.thresh, r.raw}, std::nullopt);
    auto* table_box = new QVBoxLayout;
    table_box->setContentsMargins(8, 0, 8, 0);
    table_box->addWidget(table);
    box->addLayout(table_box, 1);
    return page;
}

}  // namespace

void render_details(QWidget* window, const json& records) {
    if (auto* loading = window->findChild<QLabel*>("loading")) loading->deleteLater();
    auto* container = window->findChild<QWidget*>("details_container");
    auto* box = static_cast<QVBoxLayout*>(container->layout());
    const std::vector<dm::DiskTab> tabs = dm::build_details(records);
    if (tabs.empty()) {
        auto* none = new QLabel(qs(dm::DETAILS_NO_DATA_TEXT), container);
        none->setObjectName("no_data");
        none->setWordWrap(true);
        none->setMaximumWidth(dm::NO_DATA_WRAP_PX + 20);
        none->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        none->setContentsMargins(10, 10, 10, 10);
        set_colour(none, pal::RED);
        // Centred by stretches, not by alignment: a wrapped label placed by
        // alignment keeps the height of another width and is cut off.
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(none, 100);
        row->addStretch(1);
        box->addLayout(row);
        box->addStretch(1);
        return;
    }
    auto* notebook = new QTabWidget(container);
    notebook->setObjectName("details_tabs");
    for (const auto& tab : tabs) notebook->addTab(make_tab(tab, notebook), qs(tab.title));
    box->addWidget(notebook, 1);
}

QWidget* open_details_window(QWidget* owner, const std::filesystem::path& monitor) {
    auto* window = new QWidget(owner, Qt::Window);
    window->setObjectName("details_window");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(qs(dm::DETAILS_TITLE));
    window->setWindowIcon(kelvane_icon());
    window->resize(dm::DETAILS_WIDTH, dm::DETAILS_HEIGHT);
    auto* root = new QVBoxLayout(window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* loading = new QLabel(qs(dm::DETAILS_LOADING_TEXT), window);
    loading->setObjectName("loading");
    loading->setContentsMargins(12, 10, 12, 10);
    root->addWidget(loading);
    auto* container = new QWidget(window);
    container->setObjectName("details_container");
    auto* box = new QVBoxLayout(container);
    box->setContentsMargins(8, 8, 8, 8);
    root->addWidget(container, 1);
    window->show();
    run_worker(
        window, [monitor] { return dm::load_details_records(monitor); },
        [window](json records) { guarded([&] { render_details(window, records); }); });
    return window;
}

}  // namespace kelvane::qt
