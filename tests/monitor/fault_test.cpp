// The monitor program against broken inputs: files cut short or nested
// without end, and a stand-in smartctl that misbehaves. Every pass must end
// in bounded time, leave valid files behind and touch nothing else.
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/text.hpp"
#include "tools/fake_smartctl.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

fs::path monitor_exe() { return test::binary_dir() / "src" / "monitor" / "disk_monitor"; }

struct Timed {
    platform::ProcessResult result;
    std::chrono::milliseconds took;
};

Timed run_once(std::chrono::seconds limit = 60s) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = platform::run_process({monitor_exe().string(), "once"}, {.timeout = limit});
    return {std::move(r), std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)};
}

void write_config(const json& config) { test::write_text(paths().CONFIG_PATH, json_dump(config, JsonStyle::Indent)); }

std::string deep(int levels) { return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']'); }

// A text that ends inside a three-byte character, the way a write cut short leaves it.
std::string cut_inside_utf8(const std::string& head) { return head + "\"Temperatura 30\xE2\x84"; }

json healthy(const std::string& serial) {
    return {{"model_name", "Disk " + serial},
            {"serial_number", serial},
            {"smart_status", {{"passed", true}}},
            {"temperature", {{"current", 35}}},
            {"ata_smart_attributes",
             {{"table", json::array({{{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 100},
                                      {"raw", {{"value", 0}, {"string", "0"}}}}})}}}};
}

void expect_valid_files() {
    const auto state = json_try_parse(test::read_text(paths().STATE_PATH));
    ASSERT_TRUE(state.has_value());
    EXPECT_TRUE(state->is_object());
    const auto smart = json_try_parse(test::read_text(paths().SMART_PATH));
    ASSERT_TRUE(smart.has_value());
    EXPECT_TRUE(smart->is_array());
}

}  // namespace

TEST(Faults, BrokenStateFileIsEmptyAndReplacedByAValidOne) {
    for (const std::string& broken : {cut_inside_utf8("{\"WD-1\": {\"problems\": ["), "{\"a\": " + deep(10000) + "}"}) {
        test::TempDataDir data;
        test::FakeSmartctl smartctl;
        smartctl.scan({{"/dev/sda", "sat"}});
        smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", json_dump(healthy("WD-1"), JsonStyle::OneLine)}});
        write_config(smartctl.config());
        test::write_text(paths().STATE_PATH, broken);
        const auto r = run_once();
        EXPECT_EQ(r.result.exit_code, 0) << r.result.out << r.result.err;
        EXPECT_NE(r.result.out.find("[INFO] Dysk /dev/sda OK"), std::string::npos) << r.result.out;
        expect_valid_files();
        EXPECT_TRUE(test::read_json(paths().STATE_PATH).contains("WD-1"));
    }
}

TEST(Faults, BrokenConfigurationEndsTheRunWithTheReasonAndWritesNothing) {
    for (const std::string& broken : {cut_inside_utf8("{\"smartctl_path\": "), "{\"thresholds\": " + deep(10000) + "}"}) {
        test::TempDataDir data;
        test::write_text(paths().CONFIG_PATH, broken);
        test::write_text(paths().STATE_PATH, "{\"keep\": {\"problems\": []}}");
        const auto r = run_once();
        EXPECT_EQ(r.result.exit_code, 1);
        EXPECT_NE(r.result.err.find("parse error"), std::string::npos) << r.result.err;
        EXPECT_EQ(test::read_text(paths().STATE_PATH), "{\"keep\": {\"problems\": []}}");
        EXPECT_FALSE(fs::exists(paths().SMART_PATH));
    }
}

TEST(Faults, BrokenSmartctlAnswersCountAsNoAnswer) {
    test::TempDataDir data;
    test::FakeSmartctl smartctl;
    smartctl.scan({{"/dev/sda", "sat"}, {"/dev/sdb", "sat"}, {"/dev/sdc", "sat"}});
    std::string nested = json_dump(healthy("A"), JsonStyle::OneLine);
    nested.replace(nested.find("\"Disk A\""), 8, deep(10000));
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sda"}, {{"stdout", nested}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sdb"}, {{"stdout", cut_inside_utf8("{\"model_name\": ")}});
    smartctl.on({"-d", "sat", "-a", "-j", "/dev/sdc"}, {{"stdout", json_dump(healthy("C"), JsonStyle::OneLine)}});
    write_config(smartctl.config());
    const auto r = run_once();
    EXPECT_EQ(r.result.exit_code, 0) << r.result.out << r.result.err;
    EXPECT_NE(r.result.out.find("[WARNING] Brak danych SMART dla /dev/sda"), std::string::npos) << r.result.out;
    EXPECT_NE(r.result.out.find("[WARNING] Brak danych SMART dla /dev/sdb"), std::string::npos);
    EXPECT_NE(r.result.out.find("[INFO] Dysk /dev/sdc OK"), std::string::npos);
    expect_valid_files();
    EXPECT_EQ(test::read_json(paths().SMART_PATH).size(), 1u);
}
