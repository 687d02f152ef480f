/*
 * Tests turning CrystalDiskInfo exports into disk records, from raw bytes to finished JSON. Real
 * exports from the fixtures folder pin every field of whole machines, while short inline exports,
 * most built through one_disk, each pin one rule: sections, health words, temperature, disk type,
 * counters, letters and attribute rows. Table tests cover the helpers that make raw hex readable
 * and pull integers from text, then encoding detection and line splitting. The last group feeds
 * truncated, huge and random input and bounds the time each parse may take.
 */
#include "cdi_reader/cdi.hpp"
#include "cdi_reader/cdi_detail.hpp"
#include "core/text.hpp"
#include "tools/slowdown.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

fs::path data(const std::string& name) { return test::source_dir() / "tests" / "data" / "cdi_reader" / name; }
// Unlike data(), these come from the shared fixtures folder, which the RealExports tests require
// first.
fs::path diskinfo_fixture(const std::string& name) { return test::fixtures_dir() / "diskinfo" / name; }

// The ids of a record's attribute rows in the order the parser gave them.
std::vector<std::string> row_ids(const json& record) {
    std::vector<std::string> ids;
    for (const auto& row : record["attributes"]) ids.push_back(row["id"].get<std::string>());
    return ids;
}

// Throws rather than returning a null row, so a missing name fails the test with that name in the
// message.
const json& row_named(const json& record, const std::string& name) {
    for (const auto& row : record["attributes"])
        if (row["name"] == name) return row;
    throw std::runtime_error("no row " + name);
}

// Keys in the order the object yields them, which the field-order check below compares against.
std::vector<std::string> keys(const json& obj) {
    std::vector<std::string> out;
    for (const auto& [k, v] : obj.items()) out.push_back(k);
    return out;
}

// A record of one disk section with the given lines after its Model line.
json one_disk(const std::string& body) {
    // Sections begin only at a Model line with a value, hence the prefix; anything other than
    // exactly one record throws.
    const json records = cdi::parse_diskinfo_text("Model : Disk\n" + body);
    if (records.size() != 1) throw std::runtime_error("expected one record");
    return records[0];
}

}  // namespace

// ---- real exports ----------------------------------------------------------------

TEST(RealExports, SixDiskMachineGivesEveryDiskAndEveryRow) {
    KELVANE_REQUIRE_FIXTURES();
    const json records = cdi::parse_diskinfo(diskinfo_fixture("hdd-ssd-six-disks.txt"));
    // Six sections; each record's device repeats its model and phys_index counts sections from 0.
    ASSERT_EQ(records.size(), 6u);
    const std::vector<std::pair<std::string, size_t>> expected = {
        {"ST1000DM010-2EP102", 23},   {"WDC WD20EZAZ-00GGJB0", 17}, {"WDC WD20EZAZ-00GGJB0", 17},
        {"WDC WD40NMZW-59GX6S1", 15}, {"WDC WD40NMZW-59GX6S1", 15}, {"Samsung SSD 860 EVO 1TB", 14},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i]["model"], expected[i].first);
        EXPECT_EQ(records[i]["device"], expected[i].first);
        EXPECT_EQ(records[i]["phys_index"], i);
        EXPECT_EQ(records[i]["attributes"].size(), expected[i].second);
    }

    // The internal hard disk, checked by hand against the export.
    const json& hdd = records[0];
    // 17 fields in a fixed order, the same order as every record.
    EXPECT_EQ(keys(hdd), (std::vector<std::string>{"device", "model", "serial", "firmware", "capacity", "disk_type",
                                                   "temperature", "power_hours", "power_str", "power_cycles",
                                                   "smart_passed", "attributes", "letters", "health_raw",
                                                   "health_percent", "health_status", "phys_index"}));
    EXPECT_EQ(hdd["serial"], "ZN1ANQFR");
    EXPECT_EQ(hdd["firmware"], "CC45");
    EXPECT_EQ(hdd["capacity"], "1000.2 GB (8.4/137.4/1000.2/----)");
    EXPECT_EQ(hdd["disk_type"], "HDD 7200 RPM");
    EXPECT_EQ(hdd["temperature"], 32);
    EXPECT_EQ(hdd["power_hours"], 42635);
    EXPECT_EQ(hdd["power_str"], "42635 h (1776 dni 11 godz)");
    EXPECT_EQ(hdd["power_cycles"], 49);
    EXPECT_EQ(hdd["smart_passed"], true);
    EXPECT_EQ(hdd["letters"], json::array({"C:"}));
    EXPECT_EQ(hdd["health_raw"], "Good");
    EXPECT_EQ(hdd["health_status"], "Good");
    EXPECT_TRUE(hdd["health_percent"].is_null());
    // 23 ids, matching the count expected for this disk above, all in upper case as the export
    // shows them.
    EXPECT_EQ(row_ids(hdd), (std::vector<std::string>{"01", "03", "04", "05", "07", "09", "0A", "0C",
                                                      "B7", "B8", "BB", "BC", "BD", "BE", "C1", "C2",
                                                      "C3", "C5", "C6", "C7", "F0", "F1", "F2"}));
    // Values below 100 are padded with underscores in every column.
    EXPECT_EQ(hdd["attributes"][0], json::parse(R"({"id": "01", "name": "Read Error Rate", "value": "082",
        "worst": "063", "thresh": "006", "raw": "183 021 463", "raw_hex": "00000AE8AF97"})"));
    EXPECT_EQ(row_named(hdd, "Hardware ECC recovered")["value"], "001");
    EXPECT_EQ(row_named(hdd, "Power-On Hours")["raw"], "42 635");
    EXPECT_EQ(row_named(hdd, "Reallocated Sectors Count")["raw"], "0");
    EXPECT_EQ(row_named(hdd, "Head Flying Hours")["worst"], "253");
    EXPECT_EQ(keys(hdd["attributes"][0]),
              (std::vector<std::string>{"id", "name", "value", "worst", "thresh", "raw", "raw_hex"}));

    // A USB disk: its Enclosure line lies in the previous section and is passed over.
    EXPECT_EQ(records[3]["serial"], "WD-WX31D770Y132");
    EXPECT_EQ(records[3]["letters"], json::array({"X:"}));
    // A value of 123 needs no padding, while a worst of 99 becomes "099".
    EXPECT_EQ(row_named(records[3], "Temperature")["value"], "123");
    EXPECT_EQ(row_named(records[3], "Temperature")["worst"], "099");
    EXPECT_EQ(row_named(records[3], "Temperature")["raw"], "29 \xC2\xB0" "C");

    // The SATA SSD.
    const json& ssd = records[5];
    EXPECT_EQ(ssd["disk_type"], "SSD");
    // The percentage comes from the "(100 %)" in the health text, while health_raw keeps the text
    // whole.
    EXPECT_EQ(ssd["health_raw"], "Good (100 %)");
    EXPECT_EQ(ssd["health_percent"], 100);
    EXPECT_EQ(ssd["letters"], json::array());  // "Drive Letter : " has no value
    EXPECT_EQ(ssd["temperature"], 23);
    EXPECT_EQ(row_named(ssd, "Total LBAs Written")["raw"], "40 699 322");
}

TEST(RealExports, RussianNvmeLaptopWithCrlfLines) {
    KELVANE_REQUIRE_FIXTURES();
    const json records = cdi::parse_diskinfo(diskinfo_fixture("nvme-russian-crlf.txt"));
    ASSERT_EQ(records.size(), 1u);
    const json& d = records[0];
    EXPECT_EQ(d["model"], "WDC PC SN730 SDBQNTY-256G-1001");
    EXPECT_EQ(d["serial"], "213658802371");
    EXPECT_EQ(d["firmware"], "11170101");
    EXPECT_EQ(d["capacity"], "256,0 GB");
    EXPECT_EQ(d["disk_type"], "NVMe SSD");  // "Interface : NVM Express"
    EXPECT_EQ(d["temperature"], 48);
    EXPECT_EQ(d["power_hours"], 2949);
    EXPECT_EQ(d["power_str"], "2949 h (122 dni 21 godz)");
    EXPECT_EQ(d["power_cycles"], 524443);
    EXPECT_EQ(d["health_raw"], "\xD0\xA5\xD0\xBE\xD1\x80\xD0\xBE\xD1\x88\xD0\xBE (91 %)");  // Хорошо
    EXPECT_TRUE(d["smart_passed"].is_null());  // no English or Polish word
    // No recognised word leaves the status empty, yet the percentage is still read from "(91 %)".
    EXPECT_EQ(d["health_status"], "");
    EXPECT_EQ(d["health_percent"], 91);
    EXPECT_EQ(d["letters"], json::array({"C:"}));
    EXPECT_EQ(row_ids(d), (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08", "09", "0A",
                                                    "0B", "0C", "0D", "0E", "0F"}));
    // Index 5 is the sixth row, id 06; with no value or threshold column in this form both come
    // out as empty strings.
    const json& units_read = d["attributes"][5];
    EXPECT_EQ(units_read["raw_hex"], "000004A706F4");
    EXPECT_EQ(units_read["raw"], "78 055 156");  // a Russian name matches none of the English words
    EXPECT_EQ(units_read["value"], "");
    EXPECT_EQ(units_read["thresh"], "");
    EXPECT_EQ(d["attributes"][0]["raw"], "0");
    // The last name is checked only at its end, as the Cyrillic text is kept as UTF-8.
    EXPECT_TRUE(ends_with(d["attributes"][14]["name"].get<std::string>(), "\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0\xD1\x85"));
}

// ---- the rules on small exports -----------------------------------------------------

TEST(Parser, SectionsStartAtModelLinesAndCarryTheirOwnValues) {
    // two_disks.txt holds a label line, then an HDD section and an NVMe section.
    const json records = cdi::parse_diskinfo(data("two_disks.txt"));
    ASSERT_EQ(records.size(), 2u);
    const json& hdd = records[0];
    EXPECT_EQ(hdd["device"], "TEST HDD 2TB");
    EXPECT_EQ(hdd["serial"], "SN-HDD-0001");  // not the label line before the first Model line
    EXPECT_EQ(hdd["phys_index"], 0);
    EXPECT_EQ(hdd["power_cycles"], 12345);
    EXPECT_EQ(hdd["power_str"], "1234 h (51 dni 10 godz)");
    EXPECT_EQ(hdd["letters"], json::array({"D:", "E:"}));
    EXPECT_EQ(hdd["smart_passed"], false);
    EXPECT_EQ(hdd["health_status"], "Caution");
    EXPECT_EQ(hdd["health_percent"], 70);
    // The row and power_str share one form: 1234 hours is 51 × 24 + 10, so "51 dni 10 godz".
    EXPECT_EQ(row_named(hdd, "Power On Hours")["raw"], "1234 h (51 dni 10 godz)");
    EXPECT_EQ(row_named(hdd, "Temperature")["raw"], "30 \xC2\xB0" "C");

    const json& nvme = records[1];
    EXPECT_EQ(nvme["device"], "Test NVMe 1TB");
    EXPECT_EQ(nvme["phys_index"], 1);
    EXPECT_EQ(nvme["disk_type"], "NVMe SSD");
    EXPECT_EQ(nvme["health_percent"], 97);  // 100 - Percentage Used 3
    EXPECT_EQ(nvme["letters"], json::array({"C:"}));
    EXPECT_EQ(nvme["attributes"].size(), 8u);  // the IDENTIFY_DEVICE dump is not a row
    EXPECT_EQ(row_named(nvme, "Composite Temperature")["raw"], "35 \xC2\xB0" "C");
    // 5 000 000 units of 512 000 bytes are 2.56 × 10^12 bytes, shown as 2.56 TB; the one million
    // written units give 512.0 GB.
    EXPECT_EQ(row_named(nvme, "Data Units Read")["raw"], "5 000 000 (2.56 TB)");
    EXPECT_EQ(row_named(nvme, "Data Units Written")["raw"], "1 000 000 (512.0 GB)");
    EXPECT_EQ(row_named(nvme, "Power Cycles")["raw"], "1 234 567");
}

TEST(Parser, HealthStatusWords) {
    struct Case {
        const char* text;
        json passed;
        const char* status;
        json percent;
    };
    // Words in English or Polish, in any case, map to Good, Caution or Bad, and only Good passes.
    // The percentage needs its % sign, so "Good (99)" gives none, while spaces inside the
    // parentheses are allowed. An unknown word gives a null result and an empty status.
    const Case cases[] = {
        {"Good (99 %)", true, "Good", 99},
        {"Caution (70 %)", false, "Caution", 70},
        {"Bad", false, "Bad", nullptr},
        {"Dobry", true, "Good", nullptr},
        {"UWAGA (5%)", false, "Caution", 5},
        {"Zly ( 0 % )", false, "Bad", 0},
        {"Unknown", nullptr, "", nullptr},
        {"Good (99)", true, "Good", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const json d = one_disk(std::string("Health Status : ") + c.text + "\n");
        EXPECT_EQ(d["health_raw"], c.text);
        EXPECT_EQ(d["smart_passed"], c.passed);
        EXPECT_EQ(d["health_status"], c.status);
        EXPECT_EQ(d["health_percent"], c.percent);
    }
}

TEST(Parser, TemperatureLineAndFigureInTheHealthText) {
    // No spaces around the colon still parse, and 0 stays 0 rather than null; dashes give null. In
    // the health text a figure followed by °C or C counts, but a percentage alone is no
    // temperature.
    EXPECT_EQ(one_disk("Temperature : 35 C (95 F)\n")["temperature"], 35);
    EXPECT_EQ(one_disk("Temperature:0\n")["temperature"], 0);
    EXPECT_TRUE(one_disk("Temperature : -- C\n")["temperature"].is_null());
    EXPECT_EQ(one_disk("Health Status : Good (98 %) 41 \xC2\xB0" "C\n")["temperature"], 41);
    EXPECT_EQ(one_disk("Health Status : Good 40C\n")["temperature"], 40);
    EXPECT_EQ(one_disk("Health Status : Good (98 %)\n")["temperature"].is_null(), true);
}

TEST(Parser, DiskTypeFromInterfaceAndRotationRate) {
    // A rotation rate in RPM wins over an NVMe interface and gives an HDD type; the order of the
    // two lines does not matter; only the exact spellings "NVMe" and "NVM Express" count. A rate
    // that is neither SSD nor a figure, like "----", leaves the type empty.
    EXPECT_EQ(one_disk("Interface : NVMe\nRotation Rate : ---- (SSD)\n")["disk_type"], "NVMe SSD");
    EXPECT_EQ(one_disk("Interface : NVMe\nRotation Rate : 7200 RPM\n")["disk_type"], "HDD 7200 RPM");
    EXPECT_EQ(one_disk("Interface : NVM Express\n")["disk_type"], "NVMe SSD");
    EXPECT_EQ(one_disk("Rotation Rate : ---- (SSD)\nInterface : NVM Express\n")["disk_type"], "NVMe SSD");
    EXPECT_EQ(one_disk("Interface : nvme\n")["disk_type"], "");  // the test is case-sensitive
    EXPECT_EQ(one_disk("Rotation Rate : Solid State Device\n")["disk_type"], "SSD");
    EXPECT_EQ(one_disk("Rotation Rate : 5400 obr/min\n")["disk_type"], "HDD 5400 obr/min");
    EXPECT_EQ(one_disk("Interface : Serial ATA\nRotation Rate : ----\n")["disk_type"], "");
}

TEST(Parser, CountersAndLetters) {
    // Negative hours split by floor division: −5 is −1 × 24 + 19, so "-1 dni 19 godz". Letters:
    // lower-case c: is dropped, glued D:E: is split, and the brackets around F: are stripped.
    const json d = one_disk("Power On Hours : -5\nPower On Count : none\nDrive Letter : c: D:E: [F:]\n");
    EXPECT_EQ(d["power_hours"], -5);
    EXPECT_EQ(d["power_str"], "-5 h (-1 dni 19 godz)");
    EXPECT_TRUE(d["power_cycles"].is_null());
    EXPECT_EQ(d["letters"], json::array({"D:", "E:", "F:"}));
    // A value without digits leaves the hours as they were.
    const json kept = one_disk("Power On Hours : 30 h\nPower On Hours : unknown\n");
    EXPECT_EQ(kept["power_hours"], 30);
    EXPECT_EQ(kept["power_str"], "30 h (1 dni 6 godz)");
}

TEST(Parser, ModelLineWithoutValueStartsNoRecord) {
    // Model lines with no value or only spaces start nothing, so that text yields an empty list;
    // in the second text the Firmware line after an empty Model line still belongs to disk A.
    EXPECT_EQ(cdi::parse_diskinfo_text("Model :\nSerial Number : X\nModel :   \n"), json::array());
    const json records = cdi::parse_diskinfo_text("Model : A\nSerial Number : 1\nModel :\nFirmware : F\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["firmware"], "F");
}

TEST(Parser, AttributeRowsBothFormsAndPadding) {
    const json d = one_disk(
        "-- S.M.A.R.T. ----\n"
        "ID Cur Wor Thr RawValues(6) Attribute Name\n"
        "05 100 100 __0 000000000000 Reallocated Sectors Count\n"
        "C5 _98 __1 _10 0000000000FF Current Pending Sector Count\n"
        "0a 1FF 1ff _0_ 0 Odd But Valid\n"
        "06 100 100 010 00000000 00 Name With   Gaps  \n"
        "07 1000 100 010 000000000000 Value Too Wide\n"
        "08 100 100 010 00000Z000000 Raw Not Hex\n"
        "0F 00000A Short NVMe Raw\n"
        "10 00000 Too Short For NVMe\n"
        "11 _ 000000000000 Bad Pad\n"
        "\n"
        "05 100 100 __0 000000000000 After The Block\n");
    // Kept rows, in file order. 07 has a four-character value, 08 a non-hex raw, 10 a five-digit
    // raw too short for the NVMe form and 11 a lone underscore, so each is dropped; the empty line
    // ends the block, so the row after it is never read.
    EXPECT_EQ(row_ids(d), (std::vector<std::string>{"05", "C5", "0a", "06", "0F"}));
    const json& pending = d["attributes"][1];
    // Underscores pad a column to three digits: "_98" becomes "098" and "__1" "001".
    EXPECT_EQ(pending["value"], "098");
    EXPECT_EQ(pending["worst"], "001");
    EXPECT_EQ(pending["thresh"], "010");
    EXPECT_EQ(pending["raw"], "255");
    EXPECT_EQ(d["attributes"][0]["thresh"], "000");
    // "_0_" becomes "000", and lower-case hex in the id and the 1FF columns is accepted.
    EXPECT_EQ(d["attributes"][2]["thresh"], "000");
    EXPECT_EQ(d["attributes"][3]["raw_hex"], "00000000");
    // An eight-digit raw is accepted; the next token joins the name, whose trailing spaces are
    // dropped while inner runs of spaces stay.
    EXPECT_EQ(d["attributes"][3]["name"], "00 Name With   Gaps");
    EXPECT_EQ(d["attributes"][4], json::parse(R"({"id": "0F", "name": "Short NVMe Raw", "value": "", "worst": "",
        "thresh": "", "raw": "10", "raw_hex": "00000A"})"));
}

TEST(Parser, BlockEndsAtARuleAndTheNextBlockIsStillRead) {
    const json d = one_disk(
        "-- S.M.A.R.T. ----\n"
        "------------------------------\n"
        "01 100 100 000 000000000001 Not In Any Block\n"
        "--S.M.A.R.T.\n"
        "ID Cur Wor Thr RawValues(6) Attribute Name\n"
        "\n"
        "02 100 100 000 000000000002 Found After Skipping The Empty Line\n"
        "-- S.M.A.R.T. ---\n"
        "03 100 100 000 000000000003 Third\n"
        "----------\n"
        "Serial Number : After The Rule\n");
    // A rule right after the first heading closes that block at once, so 01 lies outside. The
    // heading without spaces opens a block whose header line and following empty line are passed
    // over; 03 after a further heading is read too, and after the closing rule key lines such as
    // Serial Number are read again.
    EXPECT_EQ(row_ids(d), (std::vector<std::string>{"02", "03"}));
    EXPECT_EQ(d["serial"], "After The Rule");
}

TEST(Parser, HealthPercentFromPercentageUsedRow) {
    const auto with_used = [](const std::string& raw) {
        return one_disk("Health Status : Good\n-- S.M.A.R.T. --\n05 " + raw + " Percentage Used\n");
    };
    // Percentage Used 3 gives 100 − 3 = 97; 0x64 is 100, giving 0; 0xC8 is 200, and the 40-digit
    // value too, still give 0 rather than a negative figure.
    EXPECT_EQ(with_used("000000000003")["health_percent"], 97);
    EXPECT_EQ(with_used("000000000064")["health_percent"], 0);
    EXPECT_EQ(with_used("0000000000C8")["health_percent"], 0);
    EXPECT_EQ(with_used("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF")["health_percent"], 0);
    // A percentage in the health text wins over the row.
    EXPECT_EQ(one_disk("Health Status : Good (88 %)\n-- S.M.A.R.T. --\n05 000000000003 Percentage Used\n")["health_percent"], 88);
}

// ---- values ---------------------------------------------------------------------------

TEST(HexToReadable, TableOfNamesAndValues) {
    // Worked temperatures from the table: 0x134 is 308, and 308 − 273 = 35; 0x1E is 30 and stays
    // 30; 0xC8 (200) stays 200 while 0xC9 (201) gives 201 − 273 = −72, so the line between plain
    // degrees and kelvin falls there. 0x111 is 273, giving 0. Counts group thousands with spaces:
    // 999, then "1 000". Non-hex text and the empty string come back unchanged, and 40 hex digits
    // convert in full.
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"000000000134", "Composite Temperature", "35 \xC2\xB0" "C"},
        {"00000000001E", "Temperature", "30 \xC2\xB0" "C"},
        {"0000000000C8", "Temperature", "200 \xC2\xB0" "C"},
        {"0000000000C9", "Temperature", "-72 \xC2\xB0" "C"},
        {"000000000111", "Temperature", "0 \xC2\xB0" "C"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "Temperature", "65262 \xC2\xB0" "C"},
        // A packed ATA raw (highest 0x10, lowest 0x00, current 0x20 as a real
        // export shows it) reads as its current temperature, not 68719476495 °C.
        {"001000000020", "Temperature", "32 \xC2\xB0" "C"},
        {"002B000E0134", "Airflow Temperature", "35 \xC2\xB0" "C"},
        {"000000000000", "Temperature", "0 \xC2\xB0" "C"},
        {"0000004C4B40", "Data Units Written", "5 000 000 (2.56 TB)"},
        {"0000000F4240", "Data Units Read", "1 000 000 (512.0 GB)"},
        {"000000000000", "Data Units Read", "0 (0.0 GB)"},
        {"0000000004D2", "Power On Hours", "1234 h (51 dni 10 godz)"},
        {"000000000003", "Percentage Used", "3%"},
        {"00000000000A", "Available Spare Threshold", "10%"},
        {"00000012D687", "Power Cycles", "1 234 567"},
        {"000000000000", "Media Errors", "0"},
        {"0000000003E7", "Media Errors", "999"},
        {"0000000003E8", "Media Errors", "1 000"},
        {"ff", "media errors", "255"},
        {"XYZ", "Temperature", "XYZ"},
        {"", "Media Errors", ""},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "Raw Read Error Rate",
         "1 461 501 637 330 902 918 203 684 832 716 283 019 655 932 542 975"},
        {"0123456789ABCDEF0123456789ABCDEF01234567", "Data Units Written",
         "6 495 562 832 581 790 663 061 892 574 634 853 316 331 521 383 (3325728170281876460052559237082576322560.00 TB)"},
        {"0123456789ABCDEF0123456789ABCDEF01234567", "Power On Hours",
         "6495562832581790663061892574634853316331521383 h (270648451357574610960912190609785554847146724 dni 7 godz)"},
    };
    for (const auto& [hex, name, text] : cases) {
        SCOPED_TRACE(std::string(hex) + " " + name);
        EXPECT_EQ(cdi::_hex_to_readable(hex, name), text);
    }
}

TEST(ToInt, WholeNumbersThenTheFirstRunOfDigits) {
    // A string that is wholly one integer after trimming converts as it is, sign included;
    // otherwise the first run of digits counts, taking a minus sign just before it even across a
    // space ("- 5" gives −5). "1-2" gives 1, leading zeros drop, text without digits gives null,
    // and a number too large for 64 bits keeps all its digits.
    const std::vector<std::pair<const char*, json>> cases = {
        {"1234", 1234},
        {"  -17 ", -17},
        {"+8", 8},
        {"1234 hours", 1234},
        {"12 345 godz.", 12345},
        {"approx -12 h", -12},
        {"- 5", -5},
        {"1-2", 1},
        {"007", 7},
        {"none", nullptr},
        {"", nullptr},
        {"99999999999999999999999 h", json_bigint_digits("99999999999999999999999")},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cdi::_to_int(text), expected);
    }
}

// ---- reading the file -------------------------------------------------------------

TEST(Decoding, Utf8WithByteOrderMarkAndCodePage1250GiveTheSameRecords) {
    // The same Polish export saved once as UTF-8 with a byte order mark and once in code page 1250
    // must give equal records.
    const auto utf8 = cdi::decode_export(test::read_text(data("pl_utf8_bom.txt")));
    const auto cp1250 = cdi::decode_export(test::read_text(data("pl_cp1250.txt")));
    EXPECT_EQ(utf8.encoding, cdi::ExportEncoding::Utf8);
    EXPECT_EQ(cp1250.encoding, cdi::ExportEncoding::Cp1250);
    const json a = cdi::parse_diskinfo(data("pl_utf8_bom.txt"));
    const json b = cdi::parse_diskinfo(data("pl_cp1250.txt"));
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]["model"], "Dysk testowy \xC5\x81\xC3\x93" "D\xC5\xB9 500GB");         // ŁÓDŹ
    EXPECT_EQ(a[0]["serial"], "\xC5\xBB\xC3\x93\xC5\x81W-0001");                          // ŻÓŁW
    EXPECT_EQ(a[0]["attributes"][0]["name"], "Liczba b\xC5\x82\xC4\x99" "d\xC3\xB3w odczytu");  // błędów
    EXPECT_EQ(a[0]["health_status"], "Good");
    EXPECT_EQ(a[0]["health_percent"], 97);
    EXPECT_EQ(a[0]["attributes"].size(), 3u);
}

TEST(Decoding, ShiftJisWhenCodePage1250Fails) {
    // These bytes do not decode as UTF-8 or code page 1250, so Shift JIS is tried and taken.
    const auto decoded = cdi::decode_export(test::read_text(data("ja_shift_jis.txt")));
    EXPECT_EQ(decoded.encoding, cdi::ExportEncoding::ShiftJis);
    const json records = cdi::parse_diskinfo(data("ja_shift_jis.txt"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["model"], "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF 256GB");
    EXPECT_EQ(records[0]["health_percent"], 99);
    EXPECT_EQ(records[0]["attributes"][1]["name"], "\xE4\xBD\xBF\xE7\x94\xA8\xE6\x99\x82\xE9\x96\x93");  // 使用時間
    EXPECT_EQ(records[0]["attributes"][1]["value"], "099");
}

TEST(Decoding, EachEncodingIsTakenOnlyWhenItDecodesTheWholeFile) {
    struct Case {
        std::string bytes;
        cdi::ExportEncoding encoding;
        std::string text;
    };
    // The order tried is UTF-8, code page 1250, Shift JIS and Latin-1, each taken only when the
    // whole input decodes. A UTF-8 text cut inside its last character stays UTF-8 with the broken
    // tail dropped, while an invalid byte before the end moves on to the next encoding; Latin-1
    // maps every byte and so always succeeds.
    const Case cases[] = {
        {"\xEF\xBB\xBF" "abc", cdi::ExportEncoding::Utf8, "abc"},
        {"a\xEF\xBB\xBF", cdi::ExportEncoding::Utf8, "a\xEF\xBB\xBF"},  // only a leading mark is dropped
        {"\xEF\xBB\xBF" "a\xE2\x82", cdi::ExportEncoding::Utf8, "a"},      // cut inside the last character
        {"a\xF0\x9F\x98", cdi::ExportEncoding::Utf8, "a"},
        {"a\xED\xA0", cdi::ExportEncoding::Cp1250, "a\xC3\xAD\xC2\xA0"},   // a surrogate is no character
        {"\xB3\xC8", cdi::ExportEncoding::Cp1250, "\xC5\x82\xC4\x8C"},     // invalid before the last byte
        {"\xB3\xB9", cdi::ExportEncoding::Cp1250, "\xC5\x82\xC4\x85"},  // łą
        {"\x8A\x9F", cdi::ExportEncoding::Cp1250, "\xC5\xA0\xC5\xBA"},  // Šź
        // 0x81 is undefined in code page 1250; 0x81 0x40 is the ideographic space.
        {"\x81\x40\xB1", cdi::ExportEncoding::ShiftJis, "\xE3\x80\x80\xEF\xBD\xB1"},
        {"\x81\x85\x40", cdi::ExportEncoding::ShiftJis, "\xE2\x89\xA6@"},
        // 0x85 0x40 lies in an empty row of JIS X 0208; a lead byte at the end has no partner.
        {"\x85\x40\x81\x40", cdi::ExportEncoding::Latin1, "\xC2\x85@\xC2\x81@"},
        {"\x81", cdi::ExportEncoding::Latin1, "\xC2\x81"},
        {"\x98\xB0" "C\x81", cdi::ExportEncoding::Latin1, "\xC2\x98\xC2\xB0" "C\xC2\x81"},
        {"\xED\xA0\x80\x90", cdi::ExportEncoding::Latin1, "\xC3\xAD\xC2\xA0\xC2\x80\xC2\x90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto d = cdi::decode_export(c.bytes);
        EXPECT_EQ(d.encoding, c.encoding);
        EXPECT_EQ(d.text, c.text);
    }
}

TEST(Decoding, LinesSplitAtEverySeparator) {
    // LF, CR LF, lone CR, VT, FF, the three separator controls 0x1C to 0x1E, NEL, and the Unicode
    // line and paragraph separators each end a line; 0x1F does not. The final line feed ends the
    // last line without adding one more, so the trailing "\n\n" yields a single empty item.
    const std::string text = "a\nb\r\nc\rd\ve\ff\x1cg\x1dh\x1ei\xC2\x85j\xE2\x80\xA8k\xE2\x80\xA9l\x1fm\n\n";
    EXPECT_EQ(cdi::split_export_lines(text),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l\x1fm", ""}));
    EXPECT_EQ(cdi::split_export_lines(""), std::vector<std::string>{});
    // A lone CR ends one empty line and the following CR LF another.
    EXPECT_EQ(cdi::split_export_lines("\r\r\n"), (std::vector<std::string>{"", ""}));
    // A rule made with separators other than LF still ends a block.
    const json d = one_disk("-- S.M.A.R.T. --\r01 100 100 000 000000000001 One\x0b\x0c" "02 100 100 000 000000000002 Two\n");
    EXPECT_EQ(row_ids(d), std::vector<std::string>{"01"});
}

TEST(Decoding, MissingOrUnreadableFileGivesNoRecords) {
    // A missing path, a folder and an empty file each give an empty list instead of an error.
    test::TempDir dir;
    EXPECT_EQ(cdi::parse_diskinfo(dir.file("absent.txt")), json::array());
    EXPECT_EQ(cdi::parse_diskinfo(dir.path()), json::array());
    test::write_text(dir.file("empty.txt"), "");
    EXPECT_EQ(cdi::parse_diskinfo(dir.file("empty.txt")), json::array());
}

// ---- bad input --------------------------------------------------------------------

class BadInput : public ::testing::Test {
protected:
    using clock = std::chrono::steady_clock;
    // A generous bound: linear work on these sizes takes well under a second,
    // anything quadratic or exponential takes minutes.
    inline static const auto LIMIT = std::chrono::seconds(20) * test::SLOWDOWN;
};

TEST_F(BadInput, EveryTruncationOfAnExportParses) {
    const std::string full = test::read_text(data("two_disks.txt"));
    const json whole = cdi::parse_diskinfo_text(full);
    // Every prefix parses into no more records than the whole text; the last record of a prefix
    // may be cut short, so only those before it must equal the whole text's.
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        const json part = cdi::parse_diskinfo_bytes(full.substr(0, cut));
        ASSERT_LE(part.size(), whole.size()) << cut;
        for (size_t i = 0; i + 1 < part.size(); ++i) ASSERT_EQ(part[i], whole[i]) << cut;
    }
    // Cut inside a multi-byte character (an export read while still being
    // written): the text before the cut keeps its UTF-8 reading.
    const std::string pl = test::read_text(data("pl_utf8_bom.txt"));
    // The cut falls after the first byte of ł, inside the first attribute name.
    const json cut_pl = cdi::parse_diskinfo_bytes(pl.substr(0, pl.find("\xC5\x82") + 1));
    ASSERT_EQ(cut_pl.size(), 1u);
    EXPECT_EQ(cut_pl[0]["model"], cdi::parse_diskinfo_bytes(pl)[0]["model"]);
    EXPECT_EQ(cut_pl[0]["health_percent"], 97);
    ASSERT_EQ(cut_pl[0]["attributes"].size(), 1u);
    EXPECT_EQ(cut_pl[0]["attributes"][0]["name"], "Liczba b");
}

TEST_F(BadInput, FiveMegabyteExport) {
    const std::string section = test::read_text(data("two_disks.txt"));
    std::string big;
    size_t copies = 0;
    // Whole copies are added until the text reaches 5 MiB; each adds two records, and phys_index
    // keeps counting across copies, ending at 2 × copies − 1.
    while (big.size() < 5 * 1024 * 1024) {
        big += section;
        ++copies;
    }
    const auto start = clock::now();
    const json records = cdi::parse_diskinfo_bytes(big);
    EXPECT_LT(clock::now() - start, LIMIT);
    ASSERT_EQ(records.size(), 2 * copies);
    EXPECT_EQ(records.back()["phys_index"], 2 * copies - 1);
    EXPECT_EQ(records.back()["attributes"].size(), 8u);
}

TEST_F(BadInput, MegabyteLinesWithoutLineBreak) {
    const std::string mb(1024 * 1024, ' ');
    const std::string digits(1024 * 1024, '7');
    const std::string hex(1024 * 1024, 'F');
    // Each line is padded or filled with a mebibyte of one character. The model survives its
    // padding, the parentheses do not hide Good, and dashes give no hours; row 03 has no name and
    // row 04 only underscores, so just rows 01 and 02 remain.
    const std::string text = "Model" + mb + ":" + mb + "Wide" + mb + "\n" +
                             "Health Status : " + std::string(1024 * 1024, '(') + "Good\n" +
                             "Health Status : " + digits + " % " + digits + "\n" +
                             "Power On Hours : " + std::string(1024 * 1024, '-') + "\n" +
                             "-- S.M.A.R.T. --\n" +
                             "01 100 100 000 " + hex + " Huge Raw\n" +
                             "02 " + hex + " Huge Temperature\n" +
                             "03 100 100 000 " + hex + mb + "\n" +
                             "04 " + std::string(1024 * 1024, '_') + " x\n";
    const auto start = clock::now();
    const json records = cdi::parse_diskinfo_text(text);
    EXPECT_LT(clock::now() - start, LIMIT);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["model"], "Wide");
    EXPECT_EQ(records[0]["smart_passed"], true);
    EXPECT_TRUE(records[0]["power_hours"].is_null());
    ASSERT_EQ(row_ids(records[0]), (std::vector<std::string>{"01", "02"}));
    // Too long to convert: kept as written rather than costing quadratic time.
    EXPECT_EQ(records[0]["attributes"][0]["raw"], hex);
    EXPECT_EQ(records[0]["attributes"][1]["raw_hex"], hex);
}

TEST_F(BadInput, BinaryGarbageAroundReadableLines) {
    // A fixed seed gives the same two mebibytes of garbage on every run.
    std::mt19937 rng(20240404);
    std::string garbage(2 * 1024 * 1024, '\0');
    for (auto& c : garbage) c = static_cast<char>(rng());
    const auto start = clock::now();
    const json noise = cdi::parse_diskinfo_bytes(garbage);
    EXPECT_TRUE(noise.is_array());
    const json records = cdi::parse_diskinfo_bytes(garbage + "\nModel : After Garbage\nSerial Number : 42\n" + garbage);
    EXPECT_LT(clock::now() - start, LIMIT);
    ASSERT_GE(records.size(), 1u);
    bool found = false;
    // The garbage may yield records of its own, so the readable section is searched for among
    // them.
    for (const auto& r : records) found = found || (r["model"] == "After Garbage" && r["serial"] == "42");
    EXPECT_TRUE(found);
    EXPECT_FALSE(json_dump(records, JsonStyle::Indent).empty());
}

TEST_F(BadInput, AttributeBlockThatNeverEnds) {
    std::string text = "Model : Endless\n-- S.M.A.R.T. --\nID Cur Wor Thr RawValues(6) Attribute Name\n";
    const size_t rows = 50000;
    // 50 000 rows of 40 hex digits each, with no empty line or rule to end the block.
    for (size_t i = 0; i < rows; ++i) text += "C5 100 100 __0 " + std::string(40, 'A') + " Current Pending Sector Count\n";
    text += "Model : Swallowed By The Block";  // no empty line before it: still a row of neither form
    const auto start = clock::now();
    const json records = cdi::parse_diskinfo_text(text);
    EXPECT_LT(clock::now() - start, LIMIT);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0]["attributes"].size(), rows);
    // The first raw is the full 40-digit conversion, so even this block converts every value
    // rather than keeping it as written.
    EXPECT_EQ(records[0]["attributes"][0]["raw"],
              cdi::_hex_to_readable(std::string(40, 'A'), "Current Pending Sector Count"));
    EXPECT_EQ(records[0]["attributes"][0]["raw"],
              "974 334 424 887 268 612 135 789 888 477 522 013 103 955 028 650");
}
