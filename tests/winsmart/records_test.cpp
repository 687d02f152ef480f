/*
 * Tests how build_smart_data_winapi turns the drives of a simulated machine into JSON records and
 * how listing_text prints them. It also covers how diag_report_lines runs every read method on
 * every drive, where diag_report_path places the report, and how write_diag_report saves, echoes
 * and opens it. office_pc supplies a seven-drive machine with PowerShell letter output, and the
 * tests check record fields, the requests each drive received and the single PowerShell run. The
 * last test runs the built program in both modes with USERPROFILE set to a temporary folder.
 */
#include "core/disk_record.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "sim_drives.hpp"
#include "tools/testkit.hpp"
#include "winsmart/winsmart.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

using namespace kelvane;
using namespace kelvane::winsmart;
namespace sim = kelvane::winsmart::sim;
namespace fs = std::filesystem;

namespace {

// The streamed detail is evaluated only on failure, so front() never runs on an empty list.
void expect_clean(const sim::Machine& m) {
    EXPECT_TRUE(m.problems.empty()) << m.problems.front();
    EXPECT_TRUE(m.open_handles.empty()) << m.open_handles.size() << " handle(s) left open";
}

// A machine with one of each kind of drive the reader meets.
sim::Machine office_pc() {
    // Drives 0 to 6; the Records test checks which of them yield records and in what order.
    sim::Machine m;
    // 0: NVMe behind a RAID controller: only the lowest access opens, method 1
    // is refused and method 2 answers; its unit counter needs 128 bits.
    auto& raid = m.drives[0];
    // Only access 0 opens this drive, so opening steps down to the lowest level.
    raid.access = {0};
    raid.descriptor = sim::descriptor("", "Samsung SSD 980 PRO 1TB", "5B2QGXA7", "S5GXNF0R123456", 17);
    raid.length = 1000204886016ull;
    raid.method2 = sim::Reply::Page;
    raid.page = sim::healthy_page();
    // The written-units counter at offset 48 becomes 2^64 + 5 = 18446744073709551621, which does
    // not fit in 64 bits and must reach the JSON raw value intact.
    sim::put_le(&raid.page[48], (static_cast<unsigned __int128>(1) << 64) + 5, 16);
    // 1: SATA disk without an NVMe log.
    auto& sata = m.drives[1];
    // The padded vendor is trimmed and joined to the product, giving the model "ATA
    // ST2000DM008-2FR102".
    sata.descriptor = sim::descriptor("ATA     ", "ST2000DM008-2FR102", "0001", "ZFL1ABCD", 11);
    // 2000398934016 bytes shows as "2.00 TB", so capacity is counted in powers of ten, not 2^40.
    sata.length = 2000398934016ull;
    // 2: a USB card reader: no record.
    m.drives[2].descriptor = sim::descriptor("Generic", "USB3.0 Card Reader", "1.00", "", 7);
    // 3: no vendor, no product, no length; the RAID stack hands out a zero page.
    auto& blank = m.drives[3];
    // With both vendor and product empty, the model falls back to a name built from the drive
    // number.
    blank.descriptor = sim::descriptor("", "", "", "", 17);
    blank.method1 = sim::Reply::ZeroPage;
    blank.method2 = sim::Reply::ZeroPage;
    // 4: opens but refuses the descriptor: no record.
    m.drives[4] = {};
    // 5: "Generic- SD/MMC" is not one of the card-reader words as the product comes first.
    m.drives[5].descriptor = sim::descriptor("Generic-", "SD/MMC", "1.00", "", 7);
    // 6: NVMe with a zero temperature and a critical warning, read by method 1.
    auto& hot = m.drives[6];
    hot.descriptor = sim::descriptor("NVMe", "WD Blue SN570", "234110WD", "22123A456789", 17);
    // A zero length gives an empty capacity text, the same as no length at all.
    hot.length = 0;
    hot.method1 = sim::Reply::Page;
    hot.page = sim::healthy_page();
    // Critical warning 2 makes smart_passed false. Zeroing bytes 1 and 2 sets the temperature to 0
    // K, which means no reading.
    hot.page[0] = 0x02;
    hot.page[1] = hot.page[2] = 0;
    // Index 20 matches no drive, so its letters reach no record but still appear in the diag
    // letter map. Drive 1's letters come as an array and drive 0's as a single text.
    m.powershell.out = R"([{"Index":1,"Letters":["D:","E:"]},{"Index":0,"Letters":"C:"},{"Index":20,"Letters":["X:"]}])";
    return m;
}

}  // namespace

TEST(Records, OneRecordPerDriveWithTheKeysInOrder) {
    sim::Machine m = office_pc();
    const json records = build_smart_data_winapi(m.layer());
    expect_clean(m);
    // Drives 2 and 4 give no record, so records 0 to 4 are drives 0, 1, 3, 5 and 6, in that order.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(m.runs.size(), 1u) << "PowerShell runs once per build";
    // Per drive: descriptor, length, method 1, and method 2 only when method 1 gave nothing.
    auto requests_of = [&](int drive) {
        std::vector<std::uint32_t> codes;
        for (const auto& [n, code] : m.requests)
            if (n == drive) codes.push_back(code);
        return codes;
    };
    // Drive 0 has method 1 refused, so method 2 follows; drive 6 answers method 1 and gets no
    // method 2. 0x2D1400 serves both as the descriptor query and as method 1's request.
    EXPECT_EQ(requests_of(0), (std::vector<std::uint32_t>{0x2D1400, 0x7405C, 0x2D1400, 0x2DD3C0}));
    EXPECT_EQ(requests_of(6), (std::vector<std::uint32_t>{0x2D1400, 0x7405C, 0x2D1400}));
    EXPECT_EQ(requests_of(2), (std::vector<std::uint32_t>{0x2D1400})) << "a card reader is left at its descriptor";
    EXPECT_EQ(requests_of(4), (std::vector<std::uint32_t>{0x2D1400}));

    const json& nvme = records[0];
    const json expected_rows = json_parse(R"J([
      {"id": "", "name": "Krytyczne ostrzezenie", "value": "", "worst": "", "thresh": "", "raw": 0},
      {"id": "", "name": "Temperatura (°C)", "value": "", "worst": "", "thresh": "", "raw": 37},
      {"id": "", "name": "Dostepne zapasy (%)", "value": "", "worst": "", "thresh": "", "raw": 100},
      {"id": "", "name": "Prog zapasow (%)", "value": "", "worst": "", "thresh": "", "raw": 10},
      {"id": "", "name": "Zuzycie (%)", "value": "", "worst": "", "thresh": "", "raw": 3},
      {"id": "", "name": "Godziny pracy", "value": "", "worst": "", "thresh": "", "raw": 1234},
      {"id": "", "name": "Cykle zasilania", "value": "", "worst": "", "thresh": "", "raw": 1500},
      {"id": "", "name": "Niebezpieczne wylaczenia", "value": "", "worst": "", "thresh": "", "raw": 42},
      {"id": "", "name": "Bledy nosnika", "value": "", "worst": "", "thresh": "", "raw": 0},
      {"id": "", "name": "Wpisy w logu bledow", "value": "", "worst": "", "thresh": "", "raw": 7},
      {"id": "", "name": "Zapisane jednostki (x512000B)", "value": "", "worst": "", "thresh": "", "raw": 18446744073709551621},
      {"id": "", "name": "Odczytane jednostki (x512000B)", "value": "", "worst": "", "thresh": "", "raw": 123456}])J");
    // The object is built key by key, so the dump comparison below checks key order as well as
    // values.
    json expected = json::object();
    expected["device"] = "\\\\.\\PhysicalDrive0";
    expected["model"] = "Samsung SSD 980 PRO 1TB";
    expected["serial"] = "S5GXNF0R123456";
    expected["firmware"] = "5B2QGXA7";
    // 1000204886016 bytes is 1.0002 × 10^12, printed with two decimals.
    expected["capacity"] = "1.00 TB";
    expected["disk_type"] = "NVMe SSD";
    expected["temperature"] = 37;
    expected["power_hours"] = 1234;
    // 1234 hours split into days and hours: 51 × 24 = 1224, leaving 10.
    expected["power_str"] = "1234 h (51 dni 10 godz)";
    expected["power_cycles"] = 1500;
    expected["smart_passed"] = true;
    expected["attributes"] = expected_rows;
    expected["bus"] = "NVMe";
    expected["letters"] = json::array({"C:"});
    expected["phys_index"] = 0;
    // Same keys, same order, same values (the 128-bit counter compared by its digits).
    EXPECT_EQ(json_dump(nvme, JsonStyle::OneLine), json_dump(expected, JsonStyle::OneLine));
    EXPECT_EQ(nvme["power_str"], power_text(1234));

    const json& sata = records[1];
    EXPECT_EQ(sata["model"], "ATA ST2000DM008-2FR102");
    EXPECT_EQ(sata["disk_type"], "SATA");
    EXPECT_EQ(sata["capacity"], "2.00 TB");
    // A SATA drive has no NVMe log, so every health field is null and the attributes list is
    // empty.
    for (const char* key : {"temperature", "power_hours", "power_cycles", "smart_passed"})
        EXPECT_TRUE(sata[key].is_null()) << key;
    EXPECT_EQ(sata["power_str"], "");
    EXPECT_EQ(sata["attributes"], json::array());
    EXPECT_EQ(sata["letters"], json::array({"D:", "E:"}));
    EXPECT_EQ(sata["bus"], "SATA");

    const json& blank = records[2];
    EXPECT_EQ(blank["device"], "\\\\.\\PhysicalDrive3");
    EXPECT_EQ(blank["model"], "Dysk 3");
    EXPECT_EQ(blank["capacity"], "");
    // Bus 17 with no log from either method gives plain "SSD" rather than "NVMe SSD".
    EXPECT_EQ(blank["disk_type"], "SSD");  // NVMe bus, no log from either method
    EXPECT_EQ(blank["attributes"], json::array());
    EXPECT_EQ(blank["letters"], json::array());
    EXPECT_EQ(blank["phys_index"], 3);

    const json& sd = records[3];
    // This drive is kept as a record, and its bus 7 gives the disk type USB.
    EXPECT_EQ(sd["model"], "Generic- SD/MMC");
    EXPECT_EQ(sd["disk_type"], "USB");

    const json& hot = records[4];
    EXPECT_EQ(hot["disk_type"], "NVMe SSD");
    // A reading of 0 K gives null here. The temperature row is also dropped from the attributes,
    // leaving 11 rows instead of 12.
    EXPECT_TRUE(hot["temperature"].is_null());
    EXPECT_EQ(hot["smart_passed"], false);
    EXPECT_EQ(hot["capacity"], "");
    ASSERT_EQ(hot["attributes"].size(), 11u);
    EXPECT_EQ(hot["attributes"][0]["raw"], 2);
    for (const auto& row : hot["attributes"]) EXPECT_NE(row["name"], "Temperatura (°C)");
    std::vector<std::string> keys;
    for (const auto& [k, v] : hot.items()) keys.push_back(k);
    // Even with temperature and capacity missing, the record keeps all fifteen keys in the same
    // order as a full record.
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "model", "serial", "firmware", "capacity", "disk_type",
                                              "temperature", "power_hours", "power_str", "power_cycles",
                                              "smart_passed", "attributes", "bus", "letters", "phys_index"}));
}

TEST(Records, NoDrivesAndUnnamedBuses) {
    sim::Machine none;
    EXPECT_EQ(build_smart_data_winapi(none.layer()), json::array());
    // With no drive, every number fails at each of the three access levels, and no request is
    // sent.
    EXPECT_EQ(none.opens.size(), 48u);  // 16 numbers, three levels each
    EXPECT_TRUE(none.requests.empty());

    sim::Machine odd;
    odd.drives[0].descriptor = sim::descriptor("X", "Y", "", "", 16);
    const json r = build_smart_data_winapi(odd.layer());
    ASSERT_EQ(r.size(), 1u);
    // A bus number without a name is written as its decimal digits in both fields.
    EXPECT_EQ(r[0]["bus"], "16");
    EXPECT_EQ(r[0]["disk_type"], "16");
    expect_clean(odd);
}

TEST(Records, CardReadersAreLeftOut) {
    const struct {
        const char* vendor;
        const char* product;
        bool kept;
    } cases[] = {
        {"Generic", "USB3.0 Card Reader", false}, {"Sony", "MemoryStick", false}, {"Generic", "SD/Memory Card", false},
        {"SD", "Generic", false},  // "generic sd" only as product then vendor
        {"Generic-", "SD/MMC", true},  {"Generic-", "Multi-Card", true}, {"Kingston", "DataTraveler", true},
    };
    // Each case is a fresh one-drive machine on bus 7; one record means the drive was kept.
    for (const auto& c : cases) {
        sim::Machine m;
        m.drives[0].descriptor = sim::descriptor(c.vendor, c.product, "", "", 7);
        EXPECT_EQ(build_smart_data_winapi(m.layer()).size(), c.kept ? 1u : 0u) << c.vendor << " " << c.product;
    }
}

TEST(Listing, IndentedWithIntegersInFull) {
    sim::Machine m = office_pc();
    const std::string text = listing_text(build_smart_data_winapi(m.layer()));
    // The 128-bit counter is printed as its full digits, not as a rounded floating-point value.
    EXPECT_NE(text.find("\"raw\": 18446744073709551621\n"), std::string::npos);
    EXPECT_NE(text.find("\"name\": \"Temperatura (°C)\","), std::string::npos);
    EXPECT_NE(text.find("\n    \"letters\": [],\n"), std::string::npos);
    // rfind from position 0 tests a prefix: two-space indentation and the escaped backslashes of
    // the device path.
    EXPECT_EQ(text.rfind("[\n  {\n    \"device\": \"\\\\\\\\.\\\\PhysicalDrive0\",\n", 0), 0u);
    EXPECT_TRUE(text.ends_with("\n]\n"));
    // It reads back to the same records, big counter included.
    EXPECT_EQ(json_dump(json_parse(text), JsonStyle::OneLine),
              json_dump(build_smart_data_winapi(m.layer()), JsonStyle::OneLine));
    // An empty list prints on a single line.
    EXPECT_EQ(listing_text(json::array()), "[]\n");
}

TEST(Diag, ReportOfEveryMethodOnEveryDrive) {
    sim::Machine m = office_pc();
    const DeviceLayer io = m.layer();
    const std::vector<std::string> report = diag_report_lines(&io);
    expect_clean(m);
    // The first ten lines are the header, the drive list and a blank line, then drive 0's
    // descriptor, both method blocks and their verdicts.
    const std::vector<std::string> head(report.begin(), report.begin() + 10);
    EXPECT_EQ(head, (std::vector<std::string>{
                        "=== DIAGNOSTYKA winsmart (Windows API) ===",
                        "Wykryte fizyczne dyski: [0, 1, 2, 3, 4, 5, 6]",
                        "",
                        "PhysicalDrive0: {'vendor': '', 'product': 'Samsung SSD 980 PRO 1TB', 'revision': '5B2QGXA7', "
                        "'serial': 'S5GXNF0R123456', 'bus': 'NVMe', 'bus_type': 17}",
                        "  Metoda 1 (STORAGE_QUERY):",
                        "  PhysicalDrive0: DeviceIoControl STORAGE_PROTOCOL FAIL err=50",
                        "  Metoda 2 (PASS-THROUGH):",
                        "  PhysicalDrive0: PASSTHROUGH OK!",
                        "  Metoda1 wynik: pusto",
                        "  Metoda2 wynik: DANE",
                    }));
    // The card reader and the drive without a descriptor are shown too; both
    // methods always run.
    const std::string all = join(report, "\n");
    // Drive 4 has no descriptor, shown as None, yet both methods still run on it.
    EXPECT_NE(all.find("\nPhysicalDrive4: None\n  Metoda 1 (STORAGE_QUERY):\n"
                       "  PhysicalDrive4: DeviceIoControl STORAGE_PROTOCOL FAIL err=50\n"
                       "  Metoda 2 (PASS-THROUGH):\n  PhysicalDrive4: PASSTHROUGH FAIL err=1\n"
                       "  Metoda1 wynik: pusto\n  Metoda2 wynik: pusto\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("PhysicalDrive2: {'vendor': 'Generic', 'product': 'USB3.0 Card Reader'"), std::string::npos);
    // Drive 6 answers method 1 while method 2 fails, and the verdict lines show which method gave
    // data.
    EXPECT_NE(all.find("  PhysicalDrive6: NVMe health OK!\n  Metoda 2 (PASS-THROUGH):\n"
                       "  PhysicalDrive6: PASSTHROUGH FAIL err=1\n  Metoda1 wynik: DANE\n  Metoda2 wynik: pusto\n"),
              std::string::npos);
    const std::vector<std::string> tail(report.end() - 3, report.end());
    // The letter map follows PowerShell's order and includes index 20.
    EXPECT_EQ(tail, (std::vector<std::string>{"", "=== Litery partycji ===", "{1: ['D:', 'E:'], 0: ['C:'], 20: ['X:']}"}));

    sim::Machine empty;
    const DeviceLayer none = empty.layer();
    // Without drives the report keeps its frame: the header, an empty list, a blank line and an
    // empty letter map.
    EXPECT_EQ(join(diag_report_lines(&none), "\n"),
              "=== DIAGNOSTYKA winsmart (Windows API) ===\nWykryte fizyczne dyski: []\n\n=== Litery partycji ===\n{}");
    // A null layer gives only the header and the non-Windows line.
    EXPECT_EQ(diag_report_lines(nullptr),
              (std::vector<std::string>{"=== DIAGNOSTYKA winsmart (Windows API) ===", "Nie-Windows."}));
}

TEST(Diag, ReportPathOnTheDesktopOrInProgramData) {
    test::TempDir dir;
    {
        // A non-ASCII profile name checks that the path survives as UTF-8, and the Desktop folder
        // is created under it.
        test::ScopedEnv home("USERPROFILE", (dir.path() / platform::utf8_path("Użytkownik")).string());
        EXPECT_EQ(diag_report_path(), dir.path() / platform::utf8_path("Użytkownik") / "Desktop" / "winsmart_diag.txt");
        EXPECT_TRUE(fs::is_directory(dir.path() / platform::utf8_path("Użytkownik") / "Desktop"));
    }
    {
        // Desktop cannot be made (the profile is a file): ProgramData\Kelvane, not created.
        test::write_text(dir.file("plik"), "x");
        test::ScopedEnv home("USERPROFILE", dir.file("plik").string());
        // Each block's ScopedEnv objects restore both variables when the block ends.
        test::ScopedEnv data("ProgramData", dir.file("pd").string());
        EXPECT_EQ(diag_report_path(), dir.file("pd") / "Kelvane" / "winsmart_diag.txt");
        EXPECT_FALSE(fs::exists(dir.file("pd")));
    }
}

TEST(Diag, ReportPathWithoutUserProfileIsUnderTheCurrentDirectory) {
    test::TempDir dir;
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    // An empty USERPROFILE leaves only a relative Desktop path.
    test::ScopedEnv home("USERPROFILE", "");
    const fs::path p = diag_report_path();
    // The directory is restored straight after the call, so the rest of the test and the removal
    // of the folder run from the previous directory.
    fs::current_path(old);
    EXPECT_EQ(p, fs::path("Desktop") / "winsmart_diag.txt");
    EXPECT_TRUE(fs::is_directory(dir.file("Desktop")));
}

TEST(Diag, WritesPrintsAndOpensTheReport) {
    test::TempDir dir;
    const std::vector<std::string> lines = {"=== DIAGNOSTYKA winsmart (Windows API) ===", "zażółć", "", "koniec"};
    const fs::path path = dir.file("winsmart_diag.txt");
    // A longer earlier file must be replaced whole, not overwritten only in part.
    test::write_text(path, "earlier report, longer than the new one ........................................");
    std::ostringstream out;
    std::vector<fs::path> opened;
    // The opener receives the report path; returning true means the viewer started.
    write_diag_report(lines, path, out, [&](const fs::path& p, std::string*) {
        opened.push_back(p);
        return true;
    });
    // The lines are joined by newlines, with none after the last line.
    const std::string text = "=== DIAGNOSTYKA winsmart (Windows API) ===\nzażółć\n\nkoniec";
    EXPECT_EQ(test::read_text(path), text);
    // The console gets the text, a blank line and the saved path.
    EXPECT_EQ(out.str(), text + "\n\n>>> Wynik zapisany do: " + path.string() + "\n");
    EXPECT_EQ(opened, std::vector<fs::path>{path});

    // A write that fails shows the report on the console with the error.
    std::ostringstream failed;
    // The folder brak does not exist, so the write fails; a null opener is passed.
    write_diag_report(lines, dir.file("brak/winsmart_diag.txt"), failed, nullptr);
    EXPECT_EQ(failed.str().rfind(text + "\nBlad zapisu: ", 0), 0u) << failed.str();
    EXPECT_NE(failed.str().find("winsmart_diag.txt"), std::string::npos);

    // So does a viewer that cannot be started, after the report was written.
    std::ostringstream unopened;
    write_diag_report(lines, path, unopened, [](const fs::path&, std::string* e) {
        *e = "brak programu";
        return false;
    });
    // The opener's error text follows the report, which was already written before the viewer was
    // tried.
    EXPECT_TRUE(unopened.str().ends_with("\n" + text + "\nBlad zapisu: brak programu\n")) << unopened.str();
}

TEST(Program, ListingAndDiagEndWithStatusZero) {
    test::TempDir dir;
    test::ScopedEnv home("USERPROFILE", dir.path().string());
    // stdin closed: the prompt does not wait.
    auto listing = platform::run_process({KELVANE_WINSMART_EXE}, {.timeout = std::chrono::seconds(120)});
    // The built program runs as a child process with a 120-second limit, and the USERPROFILE set
    // above sends its report into the temporary folder.
    ASSERT_EQ(listing.status, platform::ProcessStatus::Exited) << listing.error;
    EXPECT_EQ(listing.exit_code, 0);
    const auto parsed = json_try_parse(listing.out);
    ASSERT_TRUE(parsed && parsed->is_array()) << listing.out;

    auto diag = platform::run_process({KELVANE_WINSMART_EXE, "diag"}, {.timeout = std::chrono::seconds(120)});
    ASSERT_EQ(diag.status, platform::ProcessStatus::Exited) << diag.error;
    EXPECT_EQ(diag.exit_code, 0);
    const fs::path report = dir.path() / "Desktop" / "winsmart_diag.txt";
    ASSERT_TRUE(fs::exists(report));
    const std::string text = test::read_text(report);
    EXPECT_EQ(text.rfind("=== DIAGNOSTYKA winsmart (Windows API) ===\n", 0), 0u);
    EXPECT_NE(diag.out.find(">>> Wynik zapisany do: " + report.string()), std::string::npos) << diag.out;
    EXPECT_TRUE(diag.out.ends_with("\nEnter aby zamknac...")) << diag.out;
    // Outside Windows the listing is an empty array, and the report holds only the header and the
    // non-Windows line.
    if (!platform::is_windows) {
        EXPECT_EQ(listing.out, "[]\n");
        EXPECT_EQ(text, "=== DIAGNOSTYKA winsmart (Windows API) ===\nNie-Windows.");
    } else {
        EXPECT_NE(text.find("\n=== Litery partycji ===\n"), std::string::npos) << text;
    }
}
