/*
 * Checks disk-record helpers: the size and power-on text, the is_set test for present values, the
 * smart-data file round trip, and the card-reader word lists that each consumer uses to recognise
 * card readers by name.
 */
#include "core/card_reader.hpp"
#include "core/disk_record.hpp"
#include "core/paths.hpp"
#include "tools/testkit.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace kelvane;

// Below 10^12 bytes the size is shown in GB, and from there in TB. The unit is chosen before
// rounding, so 999 999 999 999 stays "1000 GB". GB rounds to whole numbers with halves to even
// (2.5 to 2, 3.5 to 4), and TB shows two decimals. A missing or zero size gives empty text.
TEST(DiskRecord, DecimalSizeTextChoosesTheUnitBeforeRounding) {
    struct Case { std::optional<std::uint64_t> bytes; const char* text; };
    for (const Case& c : {Case{std::nullopt, ""}, Case{0, ""}, Case{500'000'000'000, "500 GB"},
                          Case{512'110'190'592, "512 GB"}, Case{999'999'999'999, "1000 GB"},
                          Case{1'000'000'000'000, "1.00 TB"}, Case{14'000'519'643'136, "14.00 TB"},
                          Case{2'500'000'000, "2 GB"}, Case{3'500'000'000, "4 GB"},  // halves to even
                          Case{1'000'204'886'016, "1.00 TB"}}) {
        EXPECT_EQ(decimal_size_text(c.bytes), c.text) << c.text;
    }
}

// Hours are also split into whole days and leftover hours: 1234 = 51 x 24 + 10.
TEST(DiskRecord, PowerOnText) {
    EXPECT_EQ(power_text(1234), "1234 h (51 dni 10 godz)");
    EXPECT_EQ(power_text(725), "725 h (30 dni 5 godz)");
    EXPECT_EQ(power_text(0), "0 h (0 dni 0 godz)");
}

// is_set is false for a missing key, null, an empty string and an empty array, but true for 0.
TEST(DiskRecord, SetMeansNotEmpty) {
    const json r = json_parse(R"({"a": "", "b": [], "c": null, "d": 0, "e": "x", "f": [1]})");
    for (const char* k : {"a", "b", "c", "missing"}) EXPECT_FALSE(is_set(r, k)) << k;
    for (const char* k : {"d", "e", "f"}) EXPECT_TRUE(is_set(r, k)) << k;
}

// The file is written compactly, keeps non-ASCII text as is and writes a 128-bit raw value such as
// 2^64 exactly. A missing or truncated file reads as an empty array.
TEST(DiskRecord, SmartDataFileForm) {
    test::TempDataDir data;
    EXPECT_EQ(read_smart_data(), json::array());
    std::string error;
    ASSERT_TRUE(write_smart_data(json::array(), &error));
    EXPECT_EQ(test::read_text(paths().smart_path), "[]");
    json rec = {{"device", "/dev/sda"}, {"attributes", json::array({{{"name", "Temperatura (°C)"}, {"raw", json_uint(static_cast<unsigned __int128>(1) << 64)}}})}};
    ASSERT_TRUE(write_smart_data(json::array({rec}), &error));
    EXPECT_EQ(test::read_text(paths().smart_path),
              R"~([{"device": "/dev/sda", "attributes": [{"name": "Temperatura (°C)", "raw": 18446744073709551616}]}])~");
    EXPECT_EQ(read_smart_data(), json::array({rec}));
    test::write_text(paths().smart_path, "[{\"device\": ");
    EXPECT_EQ(read_smart_data(), json::array());
}

// Each consumer keeps its own words: a name one list takes as a card reader
// another may keep as a disk.
TEST(CardReader, EachConsumerMatchesItsOwnWords) {
    struct Case {
        const char* name;
        bool smartctl, windows_drive, report, status_window;
    };
    const Case cases[] = {
        {"Realtek CARD READER", true, true, true, true},
        {"Sony MemoryStick", true, true, true, true},
        {"Generic- SD/MMC/MS PRO", true, true, true, true},
        {"GENERIC- SD/MEMORYSTICK", true, true, true, true},
        {"USB3.0 SD Reader", true, false, false, false},
        {"Kingston eMMC", true, false, false, false},
        {"Generic SD/MMC", true, true, false, false},
        {"Generic SD/Memory Card", false, true, false, false},
        {"Multi SD/Memory", false, true, false, false},
        {"Samsung SSD 970 EVO Plus 1TB", false, false, false, false},
        {"Generic Flash Disk", false, false, false, false},
        {"?", false, false, false, false},
        {"", false, false, false, false},
    };
    // "USB3.0 SD Reader" matches only the smartctl list, while "Generic SD/Memory Card" matches
    // only the Windows drive list. "?" and the empty name match none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(names_card_reader(c.name, card_reader::SMARTCTL_WORDS), c.smartctl);
        EXPECT_EQ(names_card_reader(c.name, card_reader::WINDOWS_DRIVE_WORDS), c.windows_drive);
        EXPECT_EQ(names_card_reader(c.name, card_reader::REPORT_WORDS), c.report);
        EXPECT_EQ(names_card_reader(c.name, card_reader::STATUS_WINDOW_WORDS), c.status_window);
    }
}
