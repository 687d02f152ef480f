// history.jsonl holding any bytes, and smart_data.json records of any shape:
// the reader must skip what it cannot use, every sample it keeps must survive
// its own line, and the history command must print any history.
#include "core/history.hpp"
#include "core/json_text.hpp"
#include "monitor/history_command.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace kelvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto samples = parse_history(bytes);
    for (const auto& s : samples) {
        const auto back = parse_history_line(history_line(s));
        if (!back || !(*back == s)) std::abort();
    }
    (void)thin_history(samples, 1767225600);
    if (!samples.empty()) {
        const auto r = monitor::history_command(samples, {"--json", "--", samples.front().disk});
        if (r.code != 0 || !json_try_parse(r.out)) std::abort();
        (void)monitor::history_command(samples, {});
    }
    if (auto doc = json_try_parse(bytes)) {
        for (const auto& s : samples_of_records(*doc, 0))
            if (s.disk.empty()) std::abort();
    }
    return 0;
}
