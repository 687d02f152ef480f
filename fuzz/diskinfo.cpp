// A DiskInfo.txt export (any bytes): decoded, parsed into records, merged
// with themselves the way the aggregation merges sources, and shown in both
// reports and smart_data.json's form.
#include "cdi_reader/cdi.hpp"
#include "core/json_text.hpp"
#include "smart/aggregate.hpp"
#include "monitor/check.hpp"
#include "smart/smart_report.hpp"

#include <cstdint>

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json records = cdi::parse_diskinfo_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
    const json merged = smart::merge_smart_records({&records, &records});
    for (const auto& record : merged) (void)monitor::record_problems(record, threshold(json(90)), threshold(json(50)));
    (void)json_dump(merged, JsonStyle::OneLine);
    (void)smart::render_smart_report_text(merged, "host", "2025-01-31 14:05:09");
    (void)smart::render_smart_report_html(merged, "host", "2025-01-31 14:05:09");
    return 0;
}
