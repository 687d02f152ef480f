// The rules of the smartctl records on small answers of our own.
#include "core/disk_record.hpp"
#include "smart/smart_records.hpp"
#include "smart/smart_records_detail.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::smart;

namespace {

// A complete, ordinary answer: identity, capacity, rotation rate, verdict, temperature, both power
// counters and one ATA row. The tests change copies of it through with and without.
json base_answer() {
    return json_parse(R"J({
      "model_name": "TOSHIBA DT01ACA100", "serial_number": "X1", "firmware_version": "A1",
      "user_capacity": {"bytes": 1000204886016}, "rotation_rate": 7200,
      "smart_status": {"passed": true}, "temperature": {"current": 40},
      "power_on_time": {"hours": 100}, "power_cycle_count": 7,
      "ata_smart_attributes": {"table": [
        {"id": 5, "name": "Reallocated_Sector_Ct", "value": 100, "worst": 100, "thresh": 10,
         "raw": {"value": 0, "string": "0"}}]}
    })J");
}

// Records a failure when no record comes back, but still returns null json instead of throwing, so
// the remaining cases in a loop still run.
json record_of(const json& answer) {
    auto rec = smartctl_record(answer, "/dev/sdx");
    EXPECT_TRUE(rec.has_value());
    return rec.value_or(json());
}

json with(json doc, const std::string& pointer, json value) {
    // The non-const operator[] with a json_pointer creates any missing parent objects, so this can
    // add an NVMe log to an answer that had none.
    doc[json::json_pointer(pointer)] = std::move(value);
    return doc;
}

json without(json doc, const std::string& key) {
    // Erasing a key that is not there removes nothing and raises no error.
    doc.erase(key);
    return doc;
}

}  // namespace

TEST(SmartctlRecordRules, KeysInTheirOrderAndNothingElse) {
    const json rec = record_of(base_answer());
    std::vector<std::string> keys;
    // The keys are collected in iteration order, so the order in which the record places its
    // fields is part of what is checked.
    for (const auto& [k, v] : rec.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "model", "serial", "firmware", "capacity", "disk_type",
                                              "temperature", "power_hours", "power_str", "power_cycles",
                                              "smart_passed", "attributes"}));
    // A smartctl record carries neither letters nor health_percent.
    EXPECT_FALSE(is_set(rec, "letters"));
    EXPECT_TRUE(jget(rec, "health_percent").is_null());
}

TEST(SmartctlRecordRules, CardReadersAreLeftOut) {
    struct Case {
        json answer;
        bool reader;
    };
    // These cases show the rules. model_name is checked first. scsi_product is used only when
    // model_name is missing or empty, and model_family is ignored. Matching ignores case, as the
    // all-capitals MEMORYSTICK case shows. An empty answer is not a reader.
    const std::vector<Case> cases = {
        {{{"model_name", "Generic- SD/MMC/MS PRO"}}, true},
        {{{"model_name", "Realtek USB2.0-CRW MMC"}}, true},  // "mmc" anywhere
        {{{"model_name", "Sony MemoryStick Reader"}}, true},
        {{{"model_name", "USB3.0 Card Reader"}}, true},
        {{{"model_name", "Apple SD Reader"}}, true},
        {{{"model_name", "GENERIC- SD/MEMORYSTICK"}}, true},
        {{{"scsi_product", "Generic- SD"}}, true},                                     // product when no model name
        {{{"model_name", ""}, {"scsi_product", "USB Card Reader"}}, true},            // empty model name
        {{{"model_name", "Samsung SSD"}, {"scsi_product", "Card Reader"}}, false},    // model name wins
        {{{"model_family", "Card Reader family"}}, false},                             // family is not looked at
        {{{"model_name", "WDC WD10EZEX"}}, false},
        {json::object(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_is_card_reader(c.answer), c.reader) << c.answer.dump();
        // A reader has no record at all, not an empty one.
        EXPECT_EQ(smartctl_record(c.answer, "/dev/sdz").has_value(), !c.reader) << c.answer.dump();
    }
}

TEST(SmartctlRecordRules, ModelSerialFirmwareCapacityAndType) {
    struct Case {
        json answer;
        const char* model;
        const char* capacity;
        const char* disk_type;
    };
    const json nvme_log = {{"temperature", 30}};
    // Model falls back from model_name to a non-empty model_family, then to the device path.
    // Capacity is decimal: 512110190592 bytes is 512.11e9, shown as "512 GB". 999999999999 rounds
    // to "1000 GB" because it is below 1e12. Exactly 1e12 bytes becomes "1.00 TB". Zero bytes, a
    // missing bytes member or a non-object gives "". A rotation rate of 0 means SSD even when an
    // NVMe log is present. An empty NVMe log does not count as NVMe.
    const std::vector<Case> cases = {
        {{{"model_name", "M"}, {"model_family", "F"}}, "M", "", ""},
        {{{"model_name", ""}, {"model_family", "F"}}, "F", "", ""},
        {{{"model_family", ""}}, "/dev/sdx", "", ""},
        {{{"user_capacity", {{"bytes", 512110190592}}}}, "/dev/sdx", "512 GB", ""},
        {{{"user_capacity", {{"bytes", 999999999999}}}}, "/dev/sdx", "1000 GB", ""},
        {{{"user_capacity", {{"bytes", 1000000000000}}}}, "/dev/sdx", "1.00 TB", ""},
        {{{"user_capacity", {{"bytes", 0}}}}, "/dev/sdx", "", ""},
        {{{"user_capacity", {{"blocks", 10}}}}, "/dev/sdx", "", ""},
        {{{"user_capacity", 5}}, "/dev/sdx", "", ""},
        {{{"rotation_rate", 0}}, "/dev/sdx", "", "SSD"},
        {{{"rotation_rate", 5400}}, "/dev/sdx", "", "HDD 5400 obr/min"},
        {{{"rotation_rate", nullptr}, {"nvme_smart_health_information_log", nvme_log}}, "/dev/sdx", "", "NVMe SSD"},
        {{{"rotation_rate", 0}, {"nvme_smart_health_information_log", nvme_log}}, "/dev/sdx", "", "SSD"},
        {{{"nvme_smart_health_information_log", json::object()}}, "/dev/sdx", "", ""},
    };
    for (const auto& c : cases) {
        const json rec = record_of(c.answer);
        EXPECT_EQ(rec["model"], c.model) << c.answer.dump();
        EXPECT_EQ(rec["capacity"], c.capacity) << c.answer.dump();
        EXPECT_EQ(rec["disk_type"], c.disk_type) << c.answer.dump();
        // None of these answers has a serial or firmware, so both fall back to an empty string and
        // never to the path.
        EXPECT_EQ(rec["serial"], "");
        EXPECT_EQ(rec["firmware"], "");
    }
}

TEST(SmartctlRecordRules, PowerCountersTableFirstThenTopLevelThenLog) {
    // Every row gets id 9, so the matches below depend on the name alone: the lowercase name finds
    // nothing.
    auto entry = [](const char* name, json raw) {
        return json{{"id", 9}, {"name", name}, {"value", 100}, {"worst", 100}, {"thresh", 0}, {"raw", raw}};
    };
    struct Case {
        const char* what;
        json answer;
        json hours;
        json cycles;
        const char* power_str;
    };
    const json log = {{"power_on_hours", 300}, {"power_cycles", 30}};
    // The order is: the ATA table row, then the top-level power_on_time.hours and
    // power_cycle_count, then the NVMe log. Only the first word of the raw text counts, and it
    // must be a plain number, so "725h+05m..." is skipped and the top level wins. A row without
    // text uses raw.value. A name that merely starts with Power_On_Hours also matches. power_str
    // splits hours into days and remaining hours: 12345 = 514*24 + 9.
    const std::vector<Case> cases = {
        {"first word of the table's text",
         {{"ata_smart_attributes", {{"table", {entry("Power_On_Hours", {{"string", "12345 (5 17 0)"}}),
                                              entry("Power_Cycle_Count", {{"string", "77"}})}}}},
          {"power_on_time", {{"hours", 1}}}, {"power_cycle_count", 2}},
         12345, 77, "12345 h (514 dni 9 godz)"},
        {"hours and minutes run together fall back to the top level",
         {{"ata_smart_attributes", {{"table", {entry("Power_On_Hours", {{"string", "725h+05m+12.340s"}})}}}},
          {"power_on_time", {{"hours", 725}}}},
         725, nullptr, "725 h (30 dni 5 godz)"},
        {"number when there is no text",
         {{"ata_smart_attributes", {{"table", {entry("Power_On_Hours_and_Msec", {{"value", 40}})}}}}},
         40, nullptr, "40 h (1 dni 16 godz)"},
        {"the last readable entry wins",
         {{"ata_smart_attributes", {{"table", {entry("Power_On_Hours", {{"string", "10"}}),
                                              entry("Power_On_Hours", {{"string", "x"}}),
                                              entry("Power_On_Hours", {{"string", "20"}})}}}}},
         20, nullptr, "20 h (0 dni 20 godz)"},
        {"name test is case-sensitive",
         {{"ata_smart_attributes", {{"table", {entry("power_on_hours", {{"string", "10"}})}}}}},
         nullptr, nullptr, ""},
        {"NVMe log last", {{"nvme_smart_health_information_log", log}}, 300, 30, "300 h (12 dni 12 godz)"},
        {"top level before the log",
         {{"nvme_smart_health_information_log", log}, {"power_on_time", {{"hours", 5}}}, {"power_cycle_count", 6}},
         5, 6, "5 h (0 dni 5 godz)"},
        {"a zero is a value", {{"power_on_time", {{"hours", 0}}}, {"power_cycle_count", 0}}, 0, 0, "0 h (0 dni 0 godz)"},
    };
    for (const auto& c : cases) {
        const json rec = record_of(c.answer);
        EXPECT_EQ(rec["power_hours"], c.hours) << c.what;
        EXPECT_EQ(rec["power_cycles"], c.cycles) << c.what;
        EXPECT_EQ(rec["power_str"], c.power_str) << c.what;
    }
}

TEST(SmartctlRecordRules, RawTextThenNumberThenNull) {
    // Builds raw objects with both text and number, empty text, a number only, and nothing. Two
    // more entries have no raw at all: one with only a name, one completely empty.
    json table = json::array();
    for (json raw : {json{{"string", "35 (Min/Max 20/45)"}, {"value", 1}}, json{{"string", ""}, {"value", 2}},
                     json{{"value", 3}}, json::object()})
        table.push_back({{"id", 194}, {"name", "Temperature_Celsius"}, {"raw", raw}});
    table.push_back({{"name", "no raw"}});
    table.push_back(json::object());
    const json rec = record_of({{"ata_smart_attributes", {{"table", table}}}});
    const json& rows = rec["attributes"];
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0]["raw"], "35 (Min/Max 20/45)");
    // An empty raw text still beats the number.
    EXPECT_EQ(rows[1]["raw"], "");  // an empty text still wins over the number
    EXPECT_EQ(rows[2]["raw"], 3);
    EXPECT_TRUE(rows[3]["raw"].is_null());
    EXPECT_TRUE(rows[4]["raw"].is_null());
    // Every row has all six keys. Anything missing from the entry is null, except the name, which
    // becomes "".
    EXPECT_EQ(json_dump(rows[5], JsonStyle::OneLine),
              R"J({"id": null, "name": "", "value": null, "worst": null, "thresh": null, "raw": null})J");
}

TEST(SmartctlRecordRules, NvmeRowsForPresentKeysOnlyAfterTheAtaRows) {
    // media_errors comes before temperature in the log, yet temperature's row comes first, so the
    // row order is fixed and does not follow the log. critical_warning gets no row.
    const json answer = json_parse(R"J({
      "ata_smart_attributes": {"table": [{"id": 1, "name": "A", "raw": {"string": "0"}}]},
      "nvme_smart_health_information_log": {"media_errors": 2, "temperature": null, "critical_warning": 0,
                                            "data_units_read": 5}
    })J");
    const json rec = record_of(answer);
    std::vector<std::string> names;
    for (const auto& r : rec["attributes"]) names.push_back(r["name"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "Temperatura (°C)", "Bledy nosnika", "Odczytane jednostki (x512KB)"}));
    // A key present with a null value still gets its row, with a null raw.
    EXPECT_TRUE(rec["attributes"][1]["raw"].is_null());
    EXPECT_EQ(rec["attributes"][2]["raw"], 2);
}

TEST(SmartctlRecordRules, CountersBeyondSixtyFourBitsStayExact) {
    const std::string big = "340282366920938463463374607431768211455";  // 2^128 - 1
    // 18446744073709551621 is 2^64 + 5. It fits in no 64-bit integer and must still be divided for
    // power_str.
    const json answer = json_parse(R"J({"model_name": "Big", "nvme_smart_health_information_log": {"data_units_written": )J" +
                                   big + R"J(, "power_on_hours": 18446744073709551621}})J");
    const json rec = record_of(answer);
    // Index 1 because the hours row comes before the written-units row in the fixed NVMe order,
    // and there is no ATA table.
    const json& raw = rec["attributes"][1]["raw"];
    EXPECT_TRUE(json_is_bigint(raw));
    EXPECT_EQ(json_integer_text(raw), big);
    // 768614336404564650 * 24 = 18446744073709551600, leaving the 21 hours.
    EXPECT_EQ(rec["power_str"], "18446744073709551621 h (768614336404564650 dni 21 godz)");
    // The serialized text, and the number parsed back from it, must keep every digit of the
    // 128-bit counter.
    const std::string text = smart_data_text(json::array({rec}));
    EXPECT_NE(text.find("\"raw\": " + big + "}"), std::string::npos);
    EXPECT_EQ(json_integer_text(json_parse(text)[0]["attributes"][1]["raw"]), big);
}

TEST(SmartctlRecordRules, TemperatureAndVerdict) {
    struct Case {
        json answer;
        json temperature;
        json passed;
    };
    // Temperature is read only from temperature.current, and 0 is kept as a value. The verdict is
    // read only from smart_status.passed, and false is kept. Anything else gives null.
    const std::vector<Case> cases = {
        {{{"temperature", {{"current", 0}}}, {"smart_status", {{"passed", false}}}}, 0, false},
        {{{"temperature", {{"drive_trip", 60}}}, {"smart_status", json::object()}}, nullptr, nullptr},
        {{{"temperature", 30}}, nullptr, nullptr},  // not a map: no temperature
        {json::object(), nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const json rec = record_of(c.answer);
        EXPECT_EQ(rec["temperature"], c.temperature) << c.answer.dump();
        EXPECT_EQ(rec["smart_passed"], c.passed) << c.answer.dump();
    }
}

// A member of an unexpected type reads as absent: the record is the one the
// answer without that member gives, and the member is named with its type.
TEST(SmartctlRecordRules, MembersOfUnexpectedTypesReadAsAbsentAndAreNamed) {
    struct Case {
        std::string member, type, pointer;
        json value;
    };
    // Each case holds the dotted member name that is expected to be reported, its JSON type name,
    // the pointer that is replaced, and the odd value. In the raw.value case, the whole raw is
    // swapped for one whose value is a string, while the plain answer drops raw altogether. Both
    // must give the same record. The values -1 and 7.5 are refused even though their type is
    // number.
    const std::vector<Case> cases = {
        {"ata_smart_attributes.table", "string", "/ata_smart_attributes/table", "x"},
        {"ata_smart_attributes.table", "object", "/ata_smart_attributes/table", json::object()},
        {"ata_smart_attributes", "array", "/ata_smart_attributes", json::array({1})},
        {"ata_smart_attributes.table[0].raw", "number", "/ata_smart_attributes/table/0/raw", 5},
        {"ata_smart_attributes.table[0].raw", "null", "/ata_smart_attributes/table/0/raw", nullptr},
        {"ata_smart_attributes.table[0].raw.string", "number", "/ata_smart_attributes/table/0/raw/string", 5},
        {"ata_smart_attributes.table[0].raw.value", "string", "/ata_smart_attributes/table/0/raw", {{"value", "7"}}},
        {"ata_smart_attributes.table[0].name", "number", "/ata_smart_attributes/table/0/name", 5},
        {"ata_smart_attributes.table[0].value", "string", "/ata_smart_attributes/table/0/value", "100"},
        {"ata_smart_attributes.table[0]", "string", "/ata_smart_attributes/table/0", "entry"},
        {"power_on_time", "null", "/power_on_time", nullptr},
        {"power_on_time", "number", "/power_on_time", 100},
        {"power_on_time.hours", "string", "/power_on_time/hours", "100"},
        {"smart_status", "null", "/smart_status", nullptr},
        {"smart_status", "string", "/smart_status", "PASSED"},
        {"smart_status.passed", "string", "/smart_status/passed", "yes"},
        {"model_name", "number", "/model_name", 5},
        {"serial_number", "array", "/serial_number", json::array()},
        {"user_capacity.bytes", "string", "/user_capacity/bytes", "1 TB"},
        {"user_capacity.bytes", "number", "/user_capacity/bytes", -1},
        {"rotation_rate", "string", "/rotation_rate", "7200 rpm"},
        {"power_cycle_count", "number", "/power_cycle_count", 7.5},
        {"temperature.current", "string", "/temperature/current", "40 C"},
        {"nvme_smart_health_information_log", "array", "/nvme_smart_health_information_log", json::array({1})},
        {"nvme_smart_health_information_log.power_cycles", "string", "/nvme_smart_health_information_log/power_cycles", "3"},
    };
    // The top-level power_cycle_count is removed so the NVMe log's power_cycles is the counter
    // actually read. Since the top level comes first, it would otherwise hide the log's odd type.
    // The one-key log makes the NVMe cases reachable.
    const json base = with(without(base_answer(), "power_cycle_count"), "/nvme_smart_health_information_log",
                           {{"media_errors", 0}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member + " = " + c.value.dump());
        const json odd_answer = with(base, c.pointer, c.value);
        json plain_answer = base;
        const json::json_pointer at(c.pointer);
        // A top-level pointer has the root as its parent. A table element has the array as its
        // parent, so it is erased by index. std::stoul turns "0" into that index.
        json& parent = plain_answer[at.parent_pointer()];
        if (parent.is_array()) parent.erase(std::stoul(at.back()));
        else parent.erase(at.back());

        std::vector<OddMember> odd;
        // The optional third argument collects members that were refused because of their type.
        // Exactly one is expected for each case.
        const auto rec = smartctl_record(odd_answer, "/dev/sdx", &odd);
        ASSERT_TRUE(rec.has_value());
        ASSERT_EQ(odd.size(), 1u);
        EXPECT_EQ(odd[0].member, c.member);
        EXPECT_EQ(odd[0].type, c.type);
        json expected = record_of(plain_answer);
        // The plain answer has no power_cycles, so its record lacks the log's power-cycles row.
        if (c.member == "nvme_smart_health_information_log.power_cycles") {
            // The log's rows are copied as they stand; only the counter is refused.
            json& rows = expected["attributes"];
            // In the fixed NVMe order the power-cycles row comes before the media-errors row, so
            // it goes right after the single ATA row, at index 1.
            rows.insert(rows.begin() + 1, json{{"id", ""}, {"name", "Cykle zasilania"}, {"value", ""}, {"worst", ""},
                                               {"thresh", ""}, {"raw", "3"}});
        }
        EXPECT_EQ(*rec, expected);
    }
    std::vector<OddMember> odd;
    // An answer that is not an object gives no record, and the answer itself is reported with its
    // type.
    EXPECT_EQ(smartctl_record(json::array({1}), "/dev/sdx", &odd), std::nullopt) << "an answer that is not a map";
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].type, "array");
}

TEST(SmartctlRecordRules, NullContainersThatMayBeAbsentAreTolerated) {
    // Null is tolerated at each of these levels: the attribute section, its table, the NVMe log,
    // and a raw text. None of them may throw.
    for (const json& answer : {with(base_answer(), "/ata_smart_attributes", nullptr),
                               with(base_answer(), "/ata_smart_attributes/table", nullptr),
                               with(base_answer(), "/nvme_smart_health_information_log", nullptr),
                               with(base_answer(), "/ata_smart_attributes/table/0/raw/string", nullptr)}) {
        EXPECT_NO_THROW(smartctl_record(answer, "/dev/sdx")) << answer.dump();
    }
}

TEST(BuildSmartSmartctl, AnOddAnswerIsBuiltWithoutItsOddMemberAndLogged) {
    // The scan lists two sat devices. sdb's answer differs only in a null smart_status.
    test::FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}});
    fake.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", json_dump(base_answer(), JsonStyle::OneLine)}});
    fake.on({"-d", "sat", "-a", "-j", "/dev/sdb"},
            {{"stdout", json_dump(with(base_answer(), "/smart_status", nullptr), JsonStyle::OneLine)}});
    test::LogCapture log;
    const json records = _build_smart_smartctl(fake.config());
    // The odd answer is still built: it loses only its verdict, keeps its single attribute row,
    // and stays in scan order.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["smart_passed"], true);
    EXPECT_EQ(records[1]["device"], "/dev/sdb");
    EXPECT_TRUE(records[1]["smart_passed"].is_null());
    EXPECT_EQ(records[1]["attributes"].size(), 1u);
    // Exactly one warning is logged, naming the device, the member and its type.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.has(LogLevel::Warning, "smartctl /dev/sdb: pole smart_status ma nieoczekiwany typ (null) - pominiete."));
}

TEST(BuildSmartSmartctl, NoSmartctlOrNoDevicesGiveAnEmptyList) {
    // When the configured smartctl path does not exist, the result is an empty array rather than
    // an error.
    EXPECT_EQ(_build_smart_smartctl(json{{"smartctl_path", "/nonexistent/smartctl"}}), json::array());
    test::FakeSmartctl fake;
    fake.scan({{"/dev/sda", "sat"}});  // never answers a probe
    // A scanned device that no probe gets an answer from is left out, so the list is empty.
    EXPECT_EQ(_build_smart_smartctl(fake.config()), json::array());
}
