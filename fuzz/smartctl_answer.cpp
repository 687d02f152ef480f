// One smartctl answer (any bytes) the way a pass takes it: repaired to
// UTF-8, read with the probe's member filter, judged by the alarm rules,
// turned into a disk record, judged again as a record, written to
// smart_data.json's form and shown in both reports.
#include "core/disk_record.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "monitor/analyze.hpp"
#include "monitor/check.hpp"
#include "smart/smart_records.hpp"
#include "smart/smart_report.hpp"
#include "smart/smartctl.hpp"

#include <cstdint>

using namespace kelvane;
using namespace kelvane::monitor;
using namespace kelvane::smart;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const json config = {{"thresholds", {{"temperature_warn_c", 50}, {"reallocated_sectors_max", 0},
                                                {"pending_sectors_max", 0}, {"ssd_remaining_life_min_percent", 10},
                                                {"health_min_percent", 90}}}};
    const std::string text = utf8_sanitize(std::string_view(reinterpret_cast<const char*>(data), size));
    json answer;
    try {
        answer = json_parse_members(text, PROBE_MEMBERS);
    } catch (const JsonError&) {
        return 0;  // the probe skips it
    }
    if (!answer.is_object()) return 0;
    (void)has_smart_attributes(answer);
    const DeviceAnalysis analysis = analyze(answer, config);
    (void)json_dump(analysis.summary, JsonStyle::IndentAscii);  // as state.json stores it

    json records = json::array();
    std::vector<OddMember> odd;  // members of an unexpected type read as absent
    if (auto record = smartctl_record(answer, "/dev/sda", &odd)) records.push_back(std::move(*record));
    for (const auto& record : records) {
        (void)record_disk_key(record);
        (void)record_problems(record, threshold(json(90)), threshold(json(50)));
    }
    const std::string line = json_dump(records, JsonStyle::OneLine);
    if (json_parse(line) != records) std::abort();  // smart_data.json must read back as written
    (void)render_smart_report_text(records, "host", "2025-01-31 14:05:09");
    (void)render_smart_report_html(records, "host", "2025-01-31 14:05:09");
    return 0;
}
