// The Qt windows: the status window, its SMART details windows and the
// settings window. They draw the view model of src/desktop/model; every
// decision comes from there. Children can be found by their object names
// ("service", "table", "info", "details_tabs", …).
#pragma once

#include "core/json_text.hpp"
#include "desktop/model/actions.hpp"
#include "desktop/model/settings_view.hpp"
#include "desktop/model/status_view.hpp"

#include <QWidget>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QIcon;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelvane::qt {

// disk_icon.ico beside the program, else the desktop theme's "kelvane" icon.
QIcon kelvane_icon();
// A table that shows column headings only, in the columns' widths and alignments.
QTreeWidget* make_table(QWidget* parent, const desktop::TableColumn* columns, std::size_t count);
// One row; `colour` draws all its cells (the row's tag).
QTreeWidgetItem* add_row(QTreeWidget* table, const desktop::TableColumn* columns, const std::vector<std::string>& cells,
                         std::optional<std::string_view> colour);

class StatusApp : public QWidget {
public:
    // Builds the window and runs the first refresh (a failure there reaches
    // the launcher); `monitor` is the monitor program the buttons run.
    explicit StatusApp(std::filesystem::path monitor);

    void refresh();
    void check_now();
    void show_smart();
    void export_report();
    void open_log();
    void open_settings();

private:
    void set_info(const std::string& text, std::optional<std::string_view> colour);
    void start_service_query();
    void schedule_tick();

    std::filesystem::path monitor_;
    QLabel* service_ = nullptr;
    QLabel* info_ = nullptr;
    desktop::InfoHold info_hold_;
    QTreeWidget* table_ = nullptr;
    QTimer* timer_ = nullptr;
    std::shared_ptr<std::atomic<bool>> service_busy_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens one more SMART details window owned by `owner` (closed with it) and
// returns it at once; the records load on a worker.
QWidget* open_details_window(QWidget* owner, const std::filesystem::path& monitor);
// Fills a details window with the records and history (the worker's result).
void render_details(QWidget* window, const desktop::DetailsData& data);

class SettingsApp : public QWidget {
public:
    explicit SettingsApp(std::filesystem::path monitor);

    // Collects, warns, writes and reports; false when the form holds no
    // usable document.
    bool save();
    void run_script(const std::string& argument, const std::string& end_text);
    void log(const std::string& text);
    // Raises the window, keeps it above the others for 300 ms and focuses it.
    void bring_to_front();

    desktop::FieldValues field_values() const;
    QScrollArea* scroll_area() const { return scroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Row {
        desktop::FormField field;
        QWidget* input = nullptr;
        QWidget* input2 = nullptr;
    };
    void build_form(QWidget* body);
    void show_build_failure(QWidget* body, const std::string& report);

    std::filesystem::path monitor_;
    QScrollArea* scroll_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    std::vector<Row> rows_;
    json config_;
};

}  // namespace kelvane::qt
