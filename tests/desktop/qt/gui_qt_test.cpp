// The Qt windows built over prepared data files: rows, colours and texts,
// the service line through a stand-in systemctl, the log through a
// stand-in xdg-open, the monitor program's runs through a stand-in script,
// the written config.json, and the launcher's own exits.
#include "core/config.hpp"
#include "core/history.hpp"
#include "core/json_text.hpp"
#include "core/palette.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "desktop/model/details_view.hpp"
#include "desktop/model/settings_view.hpp"
#include "desktop/model/status_view.hpp"
#include "desktop/qt/theme.hpp"
#include "desktop/qt/windows.hpp"
#include "desktop/qt/wizard_window.hpp"
#include "setup_email/window_form.hpp"
#include "tools/testkit.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace kelvane;
namespace fs = std::filesystem;
namespace dm = kelvane::desktop;
namespace kq = kelvane::qt;
namespace pal = kelvane::palette;

namespace {

// Two disks keyed by serial; only S1 has a problem. The two files spell disk A's serial
// differently (key "S1", summary " S1 " with spaces, SMART "s1"), yet the status test expects Disk
// A's row to carry S1's problem.
const char* const STATE = R"({
  "S1": {"problems": ["Temperatura 60°C przekracza prog 55°C"], "last_check": "2024-05-01T12:00:00+00:00",
         "summary": {"serial": " S1 ", "model": "Disk A"}},
  "S2": {"problems": [], "last_check": "2024-05-01T12:00:00+00:00", "summary": {"serial": "S2", "model": "Disk B"}}
})";

// Three SMART records: a SATA disk with attributes 5 and 197 (raw 3 and 1, shown in row columns 3
// and 4), an NVMe disk with a health percentage and no attributes, and a card reader with only
// device, model and serial. The status test expects no row for the card reader.
const char* const SMART = R"J([
  {"device": "/dev/sda", "model": "Disk A", "serial": "s1", "capacity": "500 GB", "disk_type": "HDD", "firmware": "FW1",
   "smart_passed": true, "temperature": 60, "power_str": "1000 h (41 dni 16 godz)", "power_cycles": 12,
   "attributes": [{"id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100, "thresh": 10, "raw": "3"},
                  {"id": 197, "name": "Current_Pending_Sector", "value": 100, "worst": 100, "thresh": 0, "raw": "1"}]},
  {"device": "/dev/nvme0", "model": "Disk B", "serial": "S2", "smart_passed": true, "health_status": "Good",
   "health_percent": 95, "temperature": 35, "attributes": []},
  {"device": "/dev/sdc", "model": "Generic- SD/MMC", "serial": "X"}
])J";

// A month of readings of disk s1 every two hours (with two days the monitor
// was off) and three days of S2; the third disk has none.
void write_history() {
    // The current time in whole seconds; each sample lies a whole number of hours before it.
    const long long now = std::chrono::system_clock::to_time_t(platform::now());
    std::string lines;
    // h runs over the odd hours from 719 down to 1, one sample every two hours for 30 days.
    for (long long h = 30 * 24 - 1; h > 0; h -= 2) {
        // Skipping odd h from 201 to 249 drops 25 samples, a gap of about two days in the middle
        // of the month.
        if (h > 200 && h < 250) continue;
        HistorySample s;
        s.time = now - h * 3600;
        s.disk = s.serial = "s1";
        // A daily triangle from 38 to 50 °C, raised by 12 in the last 100 hours. For h = 13: 13 %
        // 24 = 13 is not below 12, so 24 - 13 = 11 and 38 + 11 + 12 = 61.
        s.temperature = 38 + (h % 24 < 12 ? h % 24 : 24 - h % 24) + (h < 100 ? 12 : 0);
        // Reallocated sectors step from 0 to 2400 and then to 2565. Pending sectors are 8 only in
        // the last 50 hours. That mix of 8 and 2565 is what the details test expects to give Disk
        // A's sector chart a logarithmic axis.
        s.reallocated = h < 300 ? 2565 : h < 500 ? 2400 : 0;
        s.pending = h < 50 ? 8 : 0;
        s.uncorrectable = 0;
        lines += history_line(s) + "\n";
    }
    // S2 gets 12 samples, one every six hours for three days, all at 35 °C with zero counters.
    for (long long h = 72; h > 0; h -= 6) {
        HistorySample s;
        s.time = now - h * 3600;
        s.disk = s.serial = "S2";
        s.temperature = 35;
        s.reallocated = s.pending = s.uncorrectable = 0;
        lines += history_line(s) + "\n";
    }
    // history_path() follows the reloaded paths, so the file lands in the test's data folder.
    test::write_text(history_path(), lines);
}

// Whether the plot area of a chart (under its title line) has pixels of about
// the colour (lines are smoothed, so few pixels carry it exactly).
bool plot_has_colour(QWidget* chart, std::string_view hex) {
    // grab() renders the widget off-screen, so the chart need not be on top for this check.
    const QImage image = chart->grab().toImage();
    const QColor want(QString::fromUtf8(hex.data(), static_cast<qsizetype>(hex.size())));
    // The 30-pixel title band is scaled by the device pixel ratio, so it is still skipped on
    // high-density screens.
    const double ratio = image.devicePixelRatio();
    for (int y = static_cast<int>(30 * ratio); y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y);
                std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) + std::abs(c.blue() - want.blue()) < 60)
                return true;
    return false;
}

void write_script(const fs::path& path, const std::string& body) {
    // The #!/bin/sh line lets the windows run the script directly as a program.
    test::write_text(path, "#!/bin/sh\n" + body + "\n");
    // owner_all gives the owner execute permission, which the windows need to run the script.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// A missing file reads as empty, so calls() is "" when the monitor never ran.
std::string text_of(const fs::path& p) { return fs::exists(p) ? test::read_text(p) : std::string(); }

QString q(std::string_view s) { return kq::qs(s); }

void screenshot(QWidget* window, const char* name) {
    const fs::path dir = KELVANE_SCREENSHOT_DIR;
    fs::create_directories(dir);
    // Events are processed before the grab, so a just-set text has been laid out when the picture
    // is taken.
    QCoreApplication::processEvents();  // a text set just before still has its relayout queued
    QVERIFY(window->grab().save(kq::qs((dir / name).string())));
}

// One message box the windows asked for, captured by the box handler instead of being shown as a
// modal dialog.
struct Box {
    kq::Box kind;
    std::string title, text;
};

}  // namespace

// init and cleanup give every test slot a fresh data folder and bin folder, and restore PATH and
// the paths afterwards, so slots do not see each other's files.
class QtWindowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempDataDir> data_;
    std::unique_ptr<test::TempDir> bin_;   // stand-ins, first on PATH
    // PATH before the tests, prepended to in init and restored in cleanup.
    std::string old_path_;
    std::vector<Box> boxes_;

    // The program path exists only once fake_monitor has written it. The slot that checks a
    // missing monitor relies on that.
    fs::path monitor() const { return bin_->file("disk_monitor"); }
    // Each run of the fake monitor appends its first argument on its own line, so "once\n" means
    // exactly one run, with "once".
    std::string calls() const { return text_of(bin_->file("calls.txt")); }
    void stand_in(const std::string& name, const std::string& body) { write_script(bin_->file(name), body); }
    // A monitor program that records its command and runs `body`.
    void fake_monitor(const std::string& body) {
        // Only $1 is recorded; further arguments do not show in calls().
        stand_in("disk_monitor", "echo \"$1\" >> '" + bin_->file("calls.txt").string() + "'\n" + body);
    }

private slots:
    void initTestCase() {
        // The theme is applied once for the whole run.
        kq::apply_theme(*qobject_cast<QApplication*>(qApp));
        // When PATH is unset, a plain system default stands in, so the scripts in bin_ still have
        // the usual tools after them.
        old_path_ = platform::get_env("PATH").value_or("/usr/bin:/bin");
    }

    void init() {
        data_ = std::make_unique<test::TempDataDir>();
        // The paths are reloaded after the new data folder exists, so paths() points into it for
        // this slot.
        reload_paths();
        bin_ = std::make_unique<test::TempDir>();
        qputenv("PATH", QByteArray::fromStdString(bin_->path().string() + ":" + old_path_));
        // By default systemctl answers "active", so every window gets a running-service line
        // unless a slot overrides it.
        stand_in("systemctl", "echo active");
        boxes_.clear();
        // Every message box is recorded in boxes_ instead of blocking the test.
        kq::set_box_handler([this](kq::Box kind, const std::string& title, const std::string& text) {
            boxes_.push_back({kind, title, text});
        });
    }

    void cleanup() {
        // The handler is cleared first because it captures this, and PATH is restored before the
        // folders are removed.
        kq::set_box_handler({});
        qputenv("PATH", QByteArray::fromStdString(old_path_));
        bin_.reset();
        data_.reset();
        // The paths are reloaded after data_ is gone, so nothing points at the removed folder.
        reload_paths();
    }

    // ---- status window ----

    void statusRowsColoursAndInfoLine() {
        test::write_text(paths().state_path, STATE);
        test::write_text(paths().smart_path, SMART);
        // Both files are written before the window is built, so its first reading already has
        // rows.
        kq::StatusApp window(monitor());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), q("Kelvane — ORVA"));
        auto* table = window.findChild<QTreeWidget*>("table");
        QCOMPARE(table->columnCount(), 6);
        QCOMPARE(table->headerItem()->text(5), q("Zuzycie"));
        QCOMPARE(table->topLevelItemCount(), 2);   // the card reader has no row
        const QTreeWidgetItem* a = table->topLevelItem(0);
        const QTreeWidgetItem* b = table->topLevelItem(1);
        QCOMPARE(a->text(0), q("Disk A"));
        QCOMPARE(a->text(1), q("PROBLEM"));
        QCOMPARE(a->text(2), q("60°C"));
        QCOMPARE(a->text(3), q("3"));
        QCOMPARE(a->text(4), q("1"));
        // Every column of a problem row takes the red colour, not just the status cell.
        for (int c = 0; c < 6; ++c) QCOMPARE(a->foreground(c).color().name(), q(pal::RED));
        QCOMPARE(b->text(1), q("OK"));
        QCOMPARE(b->text(5), q("95% zdrowia"));
        QCOMPARE(b->foreground(0).color().name(), q(pal::GREEN));
        QCOMPARE(b->textAlignment(1), int(Qt::AlignCenter));
        auto* info = window.findChild<QLabel*>("info");
        QVERIFY(info->text().startsWith(q(dm::LAST_CHECK_PREFIX) + "2024-05-0"));   // local time, any zone
        QVERIFY(info->text().endsWith(q(dm::PROBLEM_SUFFIX)));
        QCOMPARE(kq::colour_of(info), std::string(pal::RED));
        // QTRY waits because the test expects the service line to be filled in later, not during
        // construction.
        QTRY_COMPARE(window.findChild<QLabel*>("service")->text(), q("● usluga: dziala"));
        QCOMPARE(kq::colour_of(window.findChild<QLabel*>("service")), std::string(pal::GREEN));
        const QStringList buttons{"🔄 Sprawdz teraz", "🔬 Szczegoly SMART", "💾 Eksportuj raport", "📄 Log",
                                  "⚙ Ustawienia", "Odswiez"};
        // names[i] is the object name of the button whose text is buttons[i].
        const char* names[] = {"check_now", "details", "export", "log", "settings", "refresh"};
        for (int i = 0; i < 6; ++i) QCOMPARE(window.findChild<QPushButton*>(names[i])->text(), buttons[i]);
        screenshot(&window, "status.png");
    }

    // With no data files, the table stays empty and the info line is gray. This is checked before
    // show(), and the picture is taken after it.
    void statusWithoutDataKeepsTheInfoColour() {
        kq::StatusApp window(monitor());
        QCOMPARE(window.findChild<QTreeWidget*>("table")->topLevelItemCount(), 0);
        auto* info = window.findChild<QLabel*>("info");
        QCOMPARE(info->text(), q(dm::NO_DATA_TEXT));
        QCOMPARE(kq::colour_of(info), std::string(pal::GRAY));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        screenshot(&window, "status_empty.png");
    }

    // The four systemctl outcomes. An active state is green. Any other printed word is shown as
    // printed, in red, even with a nonzero exit. Nothing printed gives a fixed word in red. No
    // program at all gives gray.
    void serviceLine_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colour");
        QTest::newRow("active") << "echo active" << "● usluga: dziala" << q(pal::GREEN);
        QTest::newRow("inactive, exit 3") << "echo inactive; exit 3" << "● usluga: inactive" << q(pal::RED);
        QTest::newRow("nothing printed") << "exit 4" << "● usluga: nieznany" << q(pal::RED);
        QTest::newRow("no systemctl") << "" << "● usluga: nie sprawdzono" << q(pal::GRAY);
    }

    void serviceLine() {
        QFETCH(QString, script);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        if (script.isEmpty()) {
            fs::remove(bin_->file("systemctl"));
            // PATH is narrowed to bin_ alone, so no systemctl elsewhere on the system can be found
            // either.
            qputenv("PATH", QByteArray::fromStdString(bin_->path().string()));   // none anywhere
        } else {
            stand_in("systemctl", script.toStdString());
        }
        kq::StatusApp window(monitor());
        auto* service = window.findChild<QLabel*>("service");
        QTRY_COMPARE(service->text(), label);
        QCOMPARE(kq::colour_of(service), colour.toStdString());
    }

    void checkNowWritesTheFlagAndRefreshes() {
        fake_monitor("");
        kq::StatusApp window(monitor());
        window.findChild<QPushButton*>("check_now")->click();
        auto* info = window.findChild<QLabel*>("info");
        // The info line turns amber at once on the click, before any answer arrives.
        QCOMPARE(info->text(), q(dm::CHECK_NOW_TEXT));
        QCOMPARE(kq::colour_of(info), std::string(pal::AMBER));
        // The flag file is expected to hold just "1".
        QTRY_COMPARE(text_of(paths().check_now_flag), std::string("1"));
        // The service's answer arrives; the next of the eight refreshes shows it.
        test::write_text(paths().smart_path, SMART);
        // The five-second timeout leaves room for the window's periodic refreshes to read the new
        // file.
        QTRY_COMPARE_WITH_TIMEOUT(window.findChild<QTreeWidget*>("table")->topLevelItemCount(), 2, 5000);
        QCOMPARE(calls(), std::string());   // the flag was written: no monitor run
    }

    void checkNowRunsOnceWhenTheFlagCannotBeWritten() {
        fake_monitor("");
        // A folder at the flag's path makes writing the flag fail, which is what triggers the run
        // with "once".
        fs::create_directory(paths().check_now_flag);   // no file can take its place
        kq::StatusApp window(monitor());
        window.findChild<QPushButton*>("check_now")->click();
        QTRY_COMPARE(calls(), std::string("once\n"));
    }

    void logOpensThroughXdgOpen() {
        stand_in("xdg-open", "echo \"$@\" >> '" + bin_->file("opened.txt").string() + "'");
        kq::StatusApp window(monitor());
        auto* info = window.findChild<QLabel*>("info");
        window.findChild<QPushButton*>("log")->click();
        // With no log file, the window says so in gray and xdg-open is not run at all.
        QCOMPARE(info->text(), q(dm::NO_LOG_TEXT));
        QCOMPARE(kq::colour_of(info), std::string(pal::GRAY));
        QCOMPARE(text_of(bin_->file("opened.txt")), std::string());
        test::write_text(paths().log_path, "2024-05-01 12:00:00,000 [INFO] start\n");
        window.findChild<QPushButton*>("log")->click();
        // xdg-open gets the log path as its only argument; echo adds the trailing newline.
        QTRY_COMPARE(text_of(bin_->file("opened.txt")), paths().log_path.string() + "\n");
    }

    // Whether the path the monitor prints names an existing file; the script's output is the same
    // in both rows.
    void exportReport_data() {
        QTest::addColumn<bool>("saved");
        QTest::newRow("path of an existing file") << true;
        QTest::newRow("last line names no file") << false;
    }

    void exportReport() {
        QFETCH(bool, saved);
        const fs::path report = data_->file("raport.txt");
        if (saved) test::write_text(report, "raport");
        // The script prints the report path followed by two empty lines. The saved row expects the
        // path to be found anyway, so trailing empty lines are passed over.
        fake_monitor("echo 'Raport SMART'; echo zapisany; echo '" + report.string() + "'; echo; echo");
        kq::StatusApp window(monitor());
        window.findChild<QPushButton*>("export")->click();
        auto* info = window.findChild<QLabel*>("info");
        QCOMPARE(info->text(), q(dm::EXPORT_BUSY_TEXT));
        QCOMPARE(kq::colour_of(info), std::string(pal::AMBER));
        const QString expected = saved ? q(dm::EXPORT_SAVED_PREFIX) + kq::qs(report.string()) : q(dm::EXPORT_FAILED_TEXT);
        QTRY_COMPARE(info->text(), expected);
        QCOMPARE(kq::colour_of(info), std::string(saved ? pal::GREEN : pal::RED));
        // The export is one monitor run with "raport".
        QCOMPARE(calls(), std::string("raport\n"));
        // The timer's refresh leaves the outcome on the line; the user's next click ends that.
        window.refresh();
        QCOMPARE(info->text(), expected);
        window.findChild<QPushButton*>("refresh")->click();
        QCOMPARE(info->text(), q(dm::NO_DATA_TEXT));
    }

    // ---- details window ----

    void detailsTabsLinesAndAttributes() {
        test::write_text(paths().smart_path, SMART);
        write_history();
        kq::StatusApp status(monitor());
        status.show();
        // The details window is a child of the status window named details_window. QTRY waits
        // because it may appear only after the click has been handled.
        status.findChild<QPushButton*>("details")->click();
        QWidget* details = nullptr;
        QTRY_VERIFY((details = status.findChild<QWidget*>("details_window")) != nullptr);
        QCOMPARE(details->windowTitle(), q(dm::DETAILS_TITLE));
        QTabWidget* tabs = nullptr;
        QTRY_VERIFY((tabs = details->findChild<QTabWidget*>("details_tabs")) != nullptr);
        // The card reader has no row in the status table but does get a tab here, one per SMART
        // record.
        QCOMPARE(tabs->count(), 3);
        QCOMPARE(tabs->tabText(0), q("Disk A"));
        QCOMPARE(tabs->tabText(1), q("Disk B"));
        // A tab's tooltip holds the model, S/N and device path on three lines.
        QCOMPARE(tabs->tabToolTip(1), q("Disk B\nS/N: S2\n/dev/nvme0"));
        auto* line1 = tabs->widget(0)->findChild<QLabel*>("line1");
        QCOMPARE(line1->text(), q("Disk A  •  500 GB  •  HDD"));
        QCOMPARE(kq::colour_of(line1), std::string(pal::ACCENT));
        auto* line2 = tabs->widget(1)->findChild<QLabel*>("line2");
        QCOMPARE(line2->text(), q("S/N: S2  •  Zdrowie: Good (95%)  •  35°C"));
        QCOMPARE(kq::colour_of(line2), std::string(pal::AMBER));
        auto* attrs = tabs->widget(0)->findChild<QTreeWidget*>("attributes");
        QCOMPARE(attrs->topLevelItemCount(), 2);
        QCOMPARE(attrs->topLevelItem(1)->text(1), q("Current_Pending_Sector"));
        auto* none = tabs->widget(1)->findChild<QTreeWidget*>("attributes");
        // An empty attribute list shows a single placeholder row instead of an empty tree.
        QCOMPARE(none->topLevelItemCount(), 1);
        QCOMPARE(none->topLevelItem(0)->text(1), q(dm::NO_ATTRIBUTES_TEXT));
        // Once the tabs are there, the loading label is either gone or hidden.
        QVERIFY(details->findChild<QLabel*>("loading") == nullptr || !details->findChild<QLabel*>("loading")->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(details));
        // Each tab: temperature and sector counters; drawn where there are readings.
        for (int i = tabs->count() - 1; i >= 0; --i) {
            tabs->setCurrentIndex(i);
            // Processing events lets the newly current tab lay out and paint its charts before
            // they are grabbed.
            QCoreApplication::processEvents();
            const auto charts = tabs->widget(i)->findChildren<QWidget*>("trend_chart");
            QCOMPARE(charts.size(), 2);
            QCOMPARE(charts[0]->accessibleName(), q("Temperatura (°C)"));
            // Disk A's 8 pending sectors beside 2565 reallocated: a logarithmic axis.
            QCOMPARE(charts[1]->accessibleName(), q(i == 0 ? "Sektory - skala log." : "Sektory"));
            // The temperature line and its limit are drawn only on tabs 0 and 1, whose disks have
            // history; the card reader has no readings.
            QCOMPARE(plot_has_colour(charts[0], pal::ACCENT), i < 2);
            QCOMPARE(plot_has_colour(charts[0], kelvane::chart::LIMIT_COLOUR), i < 2);  // the temperature limit
            // The sector chart's red is checked on tabs 0 and 2 only. It is present for Disk A's
            // non-zero counters and absent for the card reader. S2's all-zero chart is not
            // checked.
            if (i != 1) QCOMPARE(plot_has_colour(charts[1], pal::RED), i == 0);
        }
        screenshot(details, "details.png");
        tabs->setCurrentIndex(1);
        screenshot(details, "details_nvme.png");
    }

    // A machine of 22 disks with Polish names, twins of one model and a
    // vanished disk: every row reachable, names whole on hover, the flagged
    // disk's problems and failing rows in its tab.
    void manyDisksScrollTooltipsAndProblems() {
        json state = json::object(), smart = json::array();
        // 21 disks, each with a serial containing a non-ASCII letter. With the vanished disk
        // below, that makes 22 rows.
        for (int i = 0; i < 21; ++i) {
            const std::string serial = "SN-\u0141" + std::to_string(i);
            // Disks 19 and 20 share one short model name; the others have long names with
            // non-ASCII letters.
            const std::string model = i >= 19 ? "WDC WD4000FYYZ" : "Dysk \u017b\u00f3\u0142ty Ga\u0142\u0105\u017a " + std::to_string(i) + " o bardzo d\u0142ugiej nazwie";
            // Only disk 20 is flagged. Its reallocated count is 2565 with value 1 under threshold
            // 5, at 64 °C.
            const bool bad = i == 20;
            state[serial] = {{"problems", bad ? json::array({"Realokowane sektory (bad sectory): 2565 (prog 0)", "Wysoka temperatura: 64\u00b0C (prog 55\u00b0C)"}) : json::array()},
                             {"last_check", "2024-05-01T12:00:00+00:00"}, {"summary", {{"serial", serial}, {"model", model}}}};
            // Every record has the same device path, so only model and serial tell the records
            // apart.
            smart.push_back({{"device", "/dev/bus/0"}, {"model", model}, {"serial", serial}, {"smart_passed", true},
                             {"temperature", bad ? 64 : 35},
                             {"attributes", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", bad ? 1 : 100},
                                                          {"worst", 1}, {"thresh", 5}, {"raw", bad ? "2565" : "0"}},
                                                         {{"id", 9}, {"name", "Power_On_Hours"}, {"value", 90}, {"worst", 90},
                                                          {"thresh", 0}, {"raw", "4000"}}})}});
        }
        // SN-GONE exists only in the state file, not in the SMART data. The test expects it as the
        // last row, marked as vanished, and without a tab.
        state["SN-GONE"] = {{"problems", {"Dysk zniknal: Stary dysk (SN SN-GONE)"}}, {"last_check", "2024-04-30T12:00:00+00:00"},
                            {"summary", {{"serial", "SN-GONE"}, {"model", "Stary dysk"}}}};
        test::write_text(paths().state_path, state.dump());
        test::write_text(paths().smart_path, smart.dump());
        kq::StatusApp status(monitor());
        status.show();
        QVERIFY(QTest::qWaitForWindowExposed(&status));
        auto* table = status.findChild<QTreeWidget*>("table");
        QCOMPARE(table->topLevelItemCount(), 22);
        // 22 rows exceed the table's height. QTRY waits for the scroll bar to appear after layout.
        QTRY_VERIFY(table->verticalScrollBar()->isVisible());
        QCOMPARE(table->topLevelItem(21)->text(0), q("Stary dysk (zniknal)"));
        QCOMPARE(table->topLevelItem(19)->text(1), q("OK"));
        QCOMPARE(table->topLevelItem(20)->text(1), q("PROBLEM"));
        // The tooltip holds the whole model name and the serial, however the cell is cut.
        QCOMPARE(table->topLevelItem(0)->toolTip(0), q("Dysk \u017b\u00f3\u0142ty Ga\u0142\u0105\u017a 0 o bardzo d\u0142ugiej nazwie\nS/N: SN-\u01410"));
        screenshot(&status, "status_many.png");
        table->scrollToBottom();
        screenshot(&status, "status_many_bottom.png");

        status.findChild<QPushButton*>("details")->click();
        QWidget* details = nullptr;
        QTRY_VERIFY((details = status.findChild<QWidget*>("details_window")) != nullptr);
        QTabWidget* tabs = nullptr;
        QTRY_VERIFY((tabs = details->findChild<QTabWidget*>("details_tabs")) != nullptr);
        // 21 tabs: one per SMART record, none for the disk found only in state.json.
        QCOMPARE(tabs->count(), 21);
        // With two disks of one model, the tab text adds an ellipsis and the serial's tail to tell
        // them apart.
        QCOMPARE(tabs->tabText(20), q("WDC WD4000FYYZ \u2026-\u014120"));
        QCOMPARE(tabs->tabToolTip(20), q("WDC WD4000FYYZ\nS/N: SN-\u014120\n/dev/bus/0"));
        tabs->setCurrentIndex(20);
        auto* problems = tabs->widget(20)->findChild<QLabel*>("problems");
        QVERIFY(problems != nullptr);
        QVERIFY(problems->text().startsWith(q("Problemy: Realokowane sektory")));
        QCOMPARE(kq::colour_of(problems), std::string(pal::RED));
        QCOMPARE(kq::colour_of(tabs->widget(20)->findChild<QLabel*>("line2")), std::string(pal::RED));
        // A disk without problems gets no problems label at all, not an empty one.
        QVERIFY(tabs->widget(19)->findChild<QLabel*>("problems") == nullptr);
        auto* attrs = tabs->widget(20)->findChild<QTreeWidget*>("attributes");
        // An attribute whose value is under its threshold gets a marker after its name and a red
        // name. Power_On_Hours, at 90 over a threshold of 0, keeps the ordinary colour.
        QCOMPARE(attrs->topLevelItem(0)->text(1), q("Reallocated_Sector_Ct  [PONIZEJ PROGU]"));
        QCOMPARE(attrs->topLevelItem(0)->foreground(1).color().name(), q(pal::RED));
        QVERIFY(attrs->topLevelItem(1)->foreground(1).color().name() != q(pal::RED));
        QVERIFY(QTest::qWaitForWindowExposed(details));
        screenshot(details, "details_many.png");
        details->close();
    }

    void detailsShowTheSelfTestLineAndSayWhenADiskHasNone() {
        // The switches on: a failed extended test with its next short one
        // due, a disk with no completed test, one read without smartctl.
        test::write_text(paths().smart_path, R"([
            {"device": "/dev/sda", "model": "Dysk zażółć 1TB", "serial": "ST1", "capacity": "1.00 TB",
             "disk_type": "HDD 7200 obr/min", "temperature": 38, "smart_passed": true, "attributes": [],
             "self_test": {"type": "Extended offline", "status": "Completed: read failure", "passed": false,
                           "hours": 8100, "lba": 104870168}, "error_log_count": 3},
            {"device": "/dev/sdb", "model": "Disk B", "serial": "ST2", "smart_passed": true, "attributes": [],
             "self_test": {"type": "Short offline", "status": "Completed without error", "passed": true, "hours": 90},
             "error_log_count": 0},
            {"device": "\\\\.\\PhysicalDrive2", "model": "Samsung SSD 980 1TB", "serial": "SW3", "smart_passed": true,
             "attributes": [], "self_test": null}])");
        // ST1's next test is a short one at a set time. ST2's next long test is due at its own
        // last_check, and the expected line shows a fixed phrase there instead of a date. The
        // third disk has no state entry.
        test::write_text(paths().state_path, R"({
            "ST1": {"problems": [], "last_check": "2026-12-10T03:00:00.000000+00:00",
                    "self_test": {"short": "2026-12-10T03:00:00+00:00", "next": {"test": "short", "at": "2026-12-17T12:00:00+00:00"}}},
            "ST2": {"problems": [], "last_check": "2026-12-10T03:00:00.000000+00:00",
                    "self_test": {"next": {"test": "long", "at": "2026-12-10T03:00:00+00:00"}}}})");
        kq::StatusApp status(monitor());
        // The details window is opened directly, parented to the status window, without going
        // through the button.
        QWidget* details = kq::open_details_window(&status, monitor());
        QTabWidget* tabs = nullptr;
        QTRY_VERIFY((tabs = details->findChild<QTabWidget*>("details_tabs")) != nullptr);
        QCOMPARE(tabs->count(), 3);
        auto* failed = tabs->widget(0)->findChild<QLabel*>("line3");
        QVERIFY(failed != nullptr);
        // Only the start is compared, since the next-test time is shown in the local zone.
        QVERIFY2(failed->text().startsWith(q("Ostatni test: dlugi, przy 8100 h pracy, NIEUDANY (Completed: read failure, "
                                             "LBA 104870168)  •  Nastepny: krotki, 2026-12-17 ")),
                 qPrintable(failed->text()));
        QVERIFY(failed->text().endsWith(q("  •  Bledy w dzienniku: 3")));
        // A failed last test colours the line red, a passed one the ordinary foreground, and a
        // disk with a null self_test gray.
        QCOMPARE(kq::colour_of(failed), std::string(pal::RED));
        auto* passed = tabs->widget(1)->findChild<QLabel*>("line3");
        QCOMPARE(passed->text(), q("Ostatni test: krotki, przy 90 h pracy, OK  •  Nastepny: dlugi, przy nastepnym "
                                   "sprawdzeniu  •  Bledy w dzienniku: 0"));
        QCOMPARE(kq::colour_of(passed), std::string(pal::FG));
        auto* none = tabs->widget(2)->findChild<QLabel*>("line3");
        QCOMPARE(none->text(), q("Ostatni test: niedostepny (dysk odczytany bez smartctl)"));
        QCOMPARE(kq::colour_of(none), std::string(pal::GRAY));
        QVERIFY(QTest::qWaitForWindowExposed(details));
        screenshot(details, "details_self_test.png");
        tabs->setCurrentIndex(2);
        screenshot(details, "details_self_test_none.png");
        // Switched off, the records carry no member: no third line.
        test::write_text(paths().smart_path, SMART);
        QWidget* plain = kq::open_details_window(&status, monitor());
        QTabWidget* plain_tabs = nullptr;
        QTRY_VERIFY((plain_tabs = plain->findChild<QTabWidget*>("details_tabs")) != nullptr);
        // The SMART data written before this window carries no self-test members, so no tab gets a
        // third line.
        QVERIFY(plain->findChild<QLabel*>("line3") == nullptr);
    }

    void detailsWithoutDataAsksSmartdumpThenShowsTheRedText() {
        // The fake monitor prints one empty line, so asking it for SMART data yields nothing.
        fake_monitor("echo");   // smartdump prints nothing
        kq::StatusApp status(monitor());
        QWidget* details = kq::open_details_window(&status, monitor());
        QLabel* none = nullptr;
        QTRY_VERIFY((none = details->findChild<QLabel*>("no_data")) != nullptr);
        QCOMPARE(none->text(), q(dm::DETAILS_NO_DATA_TEXT));
        QCOMPARE(kq::colour_of(none), std::string(pal::RED));
        // With no SMART file, the window ran the monitor once with "smartdump" before showing the
        // red text.
        QCOMPARE(calls(), std::string("smartdump\n"));
        QVERIFY(QTest::qWaitForWindowExposed(details));
        screenshot(details, "details_empty.png");
    }

    // ---- settings window ----

    void settingsShowsTheFormAndSavesConfig() {
        kq::SettingsApp window(monitor());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.windowTitle(), q(dm::SETTINGS_TITLE));
        // An empty config shows the defaults; the health minimum default is 90.
        QCOMPARE(window.findChild<QLineEdit*>("thresholds.health_min_percent")->text(), q("90"));
        QCOMPARE(window.findChild<QLineEdit*>("email.password")->echoMode(), QLineEdit::Password);
        screenshot(&window, "settings.png");
        // The buttons lie below the fold: the scroll bar's handle must be found on the dark trough.
        QScrollBar* bar = window.scroll_area()->verticalScrollBar();
        QVERIFY(bar->isVisible());
        // The bar's handle is found by the same near-colour pixel search as the charts.
        QVERIFY(plot_has_colour(bar, pal::SCROLL_HANDLE));
        window.scroll_area()->verticalScrollBar()->setValue(window.scroll_area()->verticalScrollBar()->maximum());
        screenshot(&window, "settings_bottom.png");

        // The inputs test how values are cleaned up. Spaces are trimmed from the port and the
        // login. The recipients are split on newlines and commas. 90.7 is cut to 90. Empty number
        // fields become 0. The password keeps its spaces.
        window.findChild<QCheckBox*>("email.enabled")->setChecked(true);
        window.findChild<QLineEdit*>("email.smtp_port")->setText(" 465 ");
        window.findChild<QLineEdit*>("email.username")->setText(" jan@example.org ");
        window.findChild<QLineEdit*>("email.password")->setText(" tajne ");
        window.findChild<QPlainTextEdit*>("email.to")->setPlainText("a@x\nb@y, c@z");
        window.findChild<QLineEdit*>("check_interval_minutes")->setText("90.7");
        window.findChild<QLineEdit*>("thresholds.health_min_percent")->setText("");
        window.findChild<QLineEdit*>("extras.remind_every_hours")->setText("12");
        QCOMPARE(window.findChild<QLineEdit*>("extras.self_test_short_every_days")->text(), q("0"));
        window.findChild<QLineEdit*>("extras.self_test_short_every_days")->setText("7");
        window.findChild<QLineEdit*>("extras.self_test_long_every_days")->setText("");
        QVERIFY(!window.findChild<QCheckBox*>("extras.alert_self_test")->isChecked());
        window.findChild<QCheckBox*>("extras.alert_self_test")->setChecked(true);
        window.findChild<QPushButton*>("save")->click();

        // One OK box and no warning, because the recipients are filled in.
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].title, std::string("OK"));
        const json saved = test::read_json(paths().config_path);
        QCOMPARE(saved["check_interval_minutes"].get<long long>(), 90LL);
        QCOMPARE(saved["thresholds"]["health_min_percent"].get<long long>(), 0LL);
        QCOMPARE(saved["email"]["smtp_port"].get<long long>(), 465LL);
        // The trimmed username is stored as the sender too.
        QCOMPARE(saved["email"]["from"].get<std::string>(), std::string("jan@example.org"));
        QCOMPARE(saved["email"]["to"].size(), std::size_t(3));
        QCOMPARE(saved["extras"]["remind_every_hours"].get<long long>(), 12LL);
        // skip_standby was not touched and is saved with its default.
        QCOMPARE(saved["extras"]["skip_standby"].get<bool>(), false);
        QCOMPARE(saved["extras"]["self_test_short_every_days"].get<long long>(), 7LL);
        QCOMPARE(saved["extras"]["self_test_long_every_days"].get<long long>(), 0LL);
        QCOMPARE(saved["extras"]["alert_self_test"].get<bool>(), true);
        QCOMPARE(saved["extras"]["alert_error_log"].get<bool>(), false);
        // The password is read back through config_password, so the test does not depend on how it
        // is stored in the file.
        QCOMPARE(*config_password(saved["email"]), std::string(" tajne "));
        QVERIFY(window.findChild<QPlainTextEdit*>("log")->toPlainText().contains("Zapisano config.json"));
    }

    void settingsWarnsAndStops() {
        kq::SettingsApp window(monitor());
        window.findChild<QCheckBox*>("email.enabled")->setChecked(true);
        window.findChild<QPlainTextEdit*>("email.to")->setPlainText("");
        // Email on with no recipients gives a warning box first; the save still goes ahead and
        // ends with the OK box.
        window.findChild<QPushButton*>("save")->click();   // no recipients: warning, then saved
        QCOMPARE(boxes_.size(), std::size_t(2));
        QCOMPARE(boxes_[0].text, std::string("Włączono e-mail, ale brak odbiorców."));
        QCOMPARE(boxes_[1].title, std::string("OK"));
        // The file's bytes before the failing save; comparing them shows that nothing at all was
        // written.
        const std::string before = test::read_text(paths().config_path);
        window.findChild<QLineEdit*>("thresholds.pending_sectors_max")->setText("abc");
        window.findChild<QPushButton*>("save")->click();   // no number: error, nothing written
        QCOMPARE(boxes_.back().kind, kq::Box::Error);
        // The error box quotes the value that could not be read as a number.
        QVERIFY(boxes_.back().text.find("abc") != std::string::npos);
        QCOMPARE(test::read_text(paths().config_path), before);
    }

    void settingsSaveThatFailsSaysSo() {
        // A folder in config.json's place: the write fails; the box says so and nothing is logged as saved.
        fs::create_directory(paths().config_path);
        kq::SettingsApp window(monitor());
        // Email is switched off so that no recipients warning comes before the error box, which
        // keeps the count at one.
        window.findChild<QCheckBox*>("email.enabled")->setChecked(false);
        window.findChild<QPushButton*>("save")->click();
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].kind, kq::Box::Error);
        // The error text starts with the fixed prefix; rfind at position 0 checks only the start.
        QVERIFY(boxes_[0].text.rfind("Nie udało się zapisać: ", 0) == 0);
        QVERIFY(!window.findChild<QPlainTextEdit*>("log")->toPlainText().contains("Zapisano"));
    }

    void settingsRunsTheMonitorAndLogsItsOutput() {
        fake_monitor("echo 'Wyslano testowy e-mail'; echo 'uwaga' >&2");
        kq::SettingsApp window(monitor());
        window.findChild<QPushButton*>("test_email")->click();
        auto* log = window.findChild<QPlainTextEdit*>("log");
        QTRY_VERIFY(log->toPlainText().contains(q(dm::TEST_EMAIL_END)));
        // The log holds the save line, the run line, each output line of the monitor indented by
        // two spaces (stderr as well as stdout), then the end marker.
        QCOMPARE(log->toPlainText(), q("Zapisano config.json\nUruchamiam: test-email ...\n  Wyslano testowy e-mail\n"
                                       "  uwaga\n— koniec testu maila —"));
        QCOMPARE(calls(), std::string("test-email\n"));
        QVERIFY(fs::exists(paths().config_path));   // saved before the run
    }

    void settingsWithoutTheMonitorRunsNothing() {
        // Without a monitor file, the check for it comes before the save, so no config.json is
        // written.
        kq::SettingsApp window(monitor());   // no stand-in written
        window.findChild<QPushButton*>("check_now")->click();
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].title, std::string("Brak pliku disk_monitor"));
        QVERIFY(!fs::exists(paths().config_path));
        QVERIFY(window.findChild<QPlainTextEdit*>("log")->toPlainText().startsWith("BLAD: brak disk_monitor w katalogu "));
    }

    // Wheel scrolling moves by whole notches of 120. One notch scrolls a tenth of the viewport
    // height, and a part notch is dropped, not kept.
    void settingsWheelScrollsWholeNotchesOnly() {
        kq::SettingsApp window(monitor());
        window.resize(600, 480);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QScrollBar* bar = window.scroll_area()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // One notch's step, a tenth of the viewport height but at least one pixel.
        const int unit = std::max(1, window.scroll_area()->viewport()->height() / 10);
        auto wheel = [&](int delta) {
            QWidget* target = window.findChild<QLineEdit*>("email.smtp_host");
            const QPointF pos(5, 5);
            QWheelEvent e(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            // The event goes to a field inside the form, where a user's wheel would land, not to
            // the scroll bar.
            QApplication::sendEvent(target, &e);
        };
        bar->setValue(5 * unit);
        // 240 is two notches up: 5 units becomes 3.
        wheel(240);
        QCOMPARE(bar->value(), 3 * unit);
        // A half notch moves nothing.
        wheel(60);
        QCOMPARE(bar->value(), 3 * unit);
        // One notch down gives 4. If the earlier half notch had been kept, -120 + 60 would be a
        // half notch and the value would have stayed 3, so 4 shows it was dropped.
        wheel(-120);
        QCOMPARE(bar->value(), 4 * unit);
    }

    // ---- the wizard's window ----

    void wizardWindowWarnsThenWrites() {
        setup_email::Options options;
        options["to"] = "a@example.org";
        bool saved = false;
        // The callback only records that the window reported a save.
        std::unique_ptr<QWidget> window(kq::make_wizard_window(options, [&] { saved = true; }));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(window->windowTitle(), q(setup_email::WINDOW_TITLE));
        QCOMPARE(window->findChild<QPlainTextEdit*>("recipients")->toPlainText(), q("a@example.org"));
        screenshot(window.get(), "wizard.png");
        // The login is empty, so the save stops with a warning, the callback is not run and no
        // config.json is written.
        window->findChild<QPushButton*>("save")->click();   // no login
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].text, std::string("Podaj login i co najmniej jednego odbiorcę."));
        QVERIFY(!saved);
        QVERIFY(!fs::exists(paths().config_path));

        window->findChild<QLineEdit*>("login")->setText(" jan@wp.pl ");
        window->findChild<QLineEdit*>("password")->setText("sekret");
        // Recipients split on semicolons and newlines give three entries; the login is stored
        // trimmed.
        window->findChild<QPlainTextEdit*>("recipients")->setPlainText("a@x;b@y\nc@z");
        window->findChild<QPushButton*>("save")->click();
        QVERIFY(saved);
        QCOMPARE(boxes_.back().title, std::string("OK"));
        QVERIFY(boxes_.back().text.rfind("Zapisano.\nSMTP: ", 0) == 0);
        const json written = test::read_json(paths().config_path);
        QCOMPARE(written["email"]["username"].get<std::string>(), std::string("jan@wp.pl"));
        QCOMPARE(written["email"]["to"].size(), std::size_t(3));
        // use_ssl is expected exactly when the chosen port is 465.
        QCOMPARE(written["email"]["use_ssl"].get<bool>(), written["email"]["smtp_port"].get<long long>() == 465);
    }

    // ---- an ordinary user over root's data folder (as_ordinary_user.sh) ----

    void ordinaryUserSeesTheDisksAndCannotSave() {
        const auto root_dir = platform::get_env("KELVANE_TEST_ROOT_DATA_DIR");
        // This slot needs a folder owned by root and a user who is not root. Otherwise it is
        // skipped, and it runs only when started through that script.
        if (!root_dir || geteuid() == 0) QSKIP("runs as nobody through as_ordinary_user.sh");
        // The data folder points at root's folder, and the paths are reloaded to follow it.
        qputenv("KELVANE_DATA_DIR", QByteArray::fromStdString(*root_dir));
        reload_paths();
        fake_monitor("");
        {
            kq::StatusApp status(monitor());
            auto* table = status.findChild<QTreeWidget*>("table");
            QCOMPARE(table->topLevelItemCount(), 1);   // smart_data.json is readable
            QCOMPARE(table->topLevelItem(0)->text(1), q("OK"));
            status.findChild<QPushButton*>("check_now")->click();
            QTRY_COMPARE(calls(), std::string("once\n"));   // no flag in root's folder: the fallback
            // The flag could not be created in root's folder, so checking falls back to running
            // the monitor with "once".
            QVERIFY(!fs::exists(paths().check_now_flag));
        }
        kq::SettingsApp settings(monitor());
        auto* log = settings.findChild<QPlainTextEdit*>("log");
        QCOMPARE(log->toPlainText(), q(dm::CONFIG_UNREADABLE_LOG));
        // The unreadable config leaves the defaults in the form, 60 minutes for the interval.
        QCOMPARE(settings.findChild<QLineEdit*>("check_interval_minutes")->text(), q("60"));   // the defaults
        settings.findChild<QCheckBox*>("email.enabled")->setChecked(false);
        settings.findChild<QPushButton*>("save")->click();
        QCOMPARE(boxes_.size(), std::size_t(1));
        QCOMPARE(boxes_[0].kind, kq::Box::Error);
        QVERIFY(boxes_[0].text.rfind("Nie udało się zapisać: ", 0) == 0);
        // The error ends with the text saying root rights are needed.
        QVERIFY(QString::fromStdString(boxes_[0].text).endsWith(q(dm::ROOT_NEEDED)));
        QVERIFY(!log->toPlainText().contains("Zapisano"));
    }

    // ---- the launcher ----

    void launcherEndsAtOnceForTrayAndUnknownWords() {
        // Both the tray word and an unknown word ("Status" in capitals) make the launcher exit
        // with 0 at once, with no error log, within 20 seconds.
        for (const char* word : {"tray", "Status"}) {
            platform::ProcessOptions options;
            options.timeout = std::chrono::seconds(20);
            const auto r = platform::run_process({KELVANE_GUI_PROGRAM, word}, options);
            QCOMPARE(int(r.status), int(platform::ProcessStatus::Exited));
            QCOMPARE(r.exit_code, 0);
            QVERIFY(!fs::exists(paths().file("gui_err.log")));
        }
    }

    void launcherWithoutADisplayLogsTheFailure() {
        // The Qt platform value is saved so that it can be put back once the child has run.
        const QByteArray platform_env = qgetenv("QT_QPA_PLATFORM");
        // With all three variables unset, the child has no display to open.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) qunsetenv(name);
        platform::ProcessOptions options;
        options.timeout = std::chrono::seconds(20);
        const auto r = platform::run_process({KELVANE_GUI_PROGRAM, "config"}, options);
        // The platform variable is restored before any check, so a failing check cannot leave it
        // unset for the following slots.
        qputenv("QT_QPA_PLATFORM", platform_env);
        QCOMPARE(int(r.status), int(platform::ProcessStatus::Exited));
        // Exit code 1, and the log starts with a header naming the mode ("config") and includes
        // the no-display message.
        QCOMPARE(r.exit_code, 1);
        const std::string log = text_of(paths().file("gui_err.log"));
        QVERIFY(log.rfind("\n--- config ---\n", 0) == 0);
        QVERIFY(log.find("brak ekranu") != std::string::npos);
    }
};

// QTEST_MAIN builds the application and runs every private slot with init and cleanup around each.
QTEST_MAIN(QtWindowsTest)
#include "gui_qt_test.moc"
