// history.jsonl holding any bytes, and smart_data.json records of any shape:
// the reader must skip what it cannot use, every sample it keeps must survive
// its own line, and the history command must print any history. The same
// bytes as a file: the streaming append and thinning must leave a file whose
// samples all read back, and never more of them than went in.
#include "core/history.hpp"
#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "monitor/history_command.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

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
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kelvane_fuzz_history_" + std::to_string(getpid()) + ".jsonl");
    std::string error;
    if (platform::write_file_atomic(file, bytes, platform::FileMode::Shared, &error)) {
        HistorySample fresh;
        fresh.time = 1767225600;
        fresh.disk = "FUZZ";
        const bool appended = append_history(file, {fresh}, fresh.time, &error);
        const auto after = read_history(file);
        if (appended && after.size() > samples.size() + 1) std::abort();
        if (thin_history_file(file, {}, fresh.time + 86400, &error)) {
            const auto thinned = read_history(file);
            if (thinned.size() > after.size()) std::abort();
            for (const auto& s : thinned)
                if (!parse_history_line(history_line(s))) std::abort();
        }
        std::filesystem::remove(file);
    }
    if (auto doc = json_try_parse(bytes)) {
        for (const auto& s : samples_of_records(*doc, 0))
            if (s.disk.empty()) std::abort();
    }
    return 0;
}
