// The gather step: the SMART records of every source, smart_data.json,
// the history, and the metrics file after the pass.
#include "monitor/pass_steps.hpp"

#include "core/disk_record.hpp"
#include "core/history.hpp"
#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "monitor/alert_rules.hpp"

#include <stdexcept>

namespace kelvane::monitor {

// The records of every source, written to smart_data.json with the kept
// records of sleeping disks.
Gathered gather_and_write_records(const json& config, const CheckHooks& hooks, const PassContext& ctx) {
    Gathered out;
    json& records = out.records;
    try {
        json gathered = hooks.gather_records(config);
        stop_point();
        if (!gathered.is_array()) throw std::runtime_error("lista rekordow SMART nie jest lista");
        records = std::move(gathered);
        out.written = records;
        for (auto& r : kept_asleep(records, ctx.previous_records, ctx.asleep_names, ctx.asleep_keys))
            out.written.push_back(std::move(r));
        out.ok = true;
        const json& written = out.written;
        std::string error;
        if (!write_smart_data(written, &error)) throw std::runtime_error(error);
        long long attributes = 0;
        for (const auto& r : written) {
            const json& rows = jget(r, key::ATTRIBUTES);
            if (rows.is_array()) attributes += static_cast<long long>(rows.size());
        }
        log_info("Zapisano smart_data.json: %d dyskow, %d atrybutow lacznie.", written.size(), attributes);
        if (!written.empty() && attributes == 0) {
            if (platform::is_windows)
                log_warning("Dyski wykryte, ale 0 atrybutow - mozliwy problem z dostepem smartctl do urzadzenia "
                            "(Error=5/access denied).");
            else
                log_warning("Dyski wykryte, ale 0 atrybutow - smartctl nie podal licznikow SMART (dysk bez nich, "
                            "np. SCSI/USB, albo brak uprawnien root).");
        }
    } catch (const std::exception& e) {
        log_warning("Nie zapisano smart_data.json: %s", e);
    }
    return out;
}

// One sample per disk read now (sleeping disks' kept records are not new
// readings). A history that cannot be written costs the pass nothing.
void record_history(const json& records, long long now) {
    std::string error;
    if (!append_history(history_path(), samples_of_records(records, now), now, &error))
        log_warning("Nie zapisano historii dyskow: %s", error);
}

void write_metrics(const std::string& path, const json& records, const PassFigures& figures, const json& state) {
    std::string error;
    if (!write_prometheus_textfile(platform::utf8_path(path), prometheus_text(records, figures, state), &error))
        log_warning("Nie zapisano pliku metryk %s: %s", path, error);
}

}  // namespace kelvane::monitor
