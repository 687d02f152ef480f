// The steps of one check pass (check_once) and what they hand each other.
// Inside the monitor library only; check.hpp is the pass's public face.
#pragma once

#include "core/config.hpp"
#include "core/extras.hpp"
#include "core/json_doc.hpp"
#include "monitor/check.hpp"
#include "monitor/findings.hpp"
#include "monitor/metrics.hpp"
#include "smart/smartctl.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvane::monitor {

// The state keys of one pass. Disks that share a key (RAID members and
// bridges give placeholder serials) each keep a record of their own, and
// keep it from pass to pass whatever the order of the scan or whichever of
// them answers, so a problem is mailed once.
struct PassKeys {
    std::map<std::string, std::string> holder;  // state key -> the device that took it this pass
    std::map<std::string, int> claims;          // plain state key -> devices that have it this pass
    std::set<std::string> told;                 // shared keys already logged this pass
    std::set<std::string> shared;               // plain state keys another device asked for this pass
};

// The scheduled self-tests of one pass: long tests are spread, one a pass.
struct SelfTestTurns {
    std::optional<std::string> long_started;  // the disk a long test started on this pass
};

// What the steps tell each other beyond their findings. With every extra
// off none of it is used and the pass writes what it always wrote.
struct PassContext {
    ExtrasSettings on;
    json previous_records = json::array();         // smart_data.json of the previous pass
    std::set<std::string> asleep_names;            // scanned names left asleep
    std::set<std::string> asleep_keys;             // their state keys
    std::set<std::string> silent_names;            // scanned names that gave no answer
    std::set<std::string> written_keys;            // state records this pass rewrote
    PassKeys keys;                                 // the state keys of this pass's disks
    SelfTestTurns self_tests;                      // the self-tests started this pass
};

struct Gathered {
    json records = json::array();  // what the sources gave: judged by the record rules
    json written = json::array();  // and the kept records of sleeping disks: smart_data.json
    bool ok = false;
};

// The steps, in pass order.
Findings probe_devices(const json& config, const PassSettings& settings, json& state, PassContext& ctx);
Gathered gather_and_write_records(const json& config, const CheckHooks& hooks, const PassContext& ctx);
void record_history(const json& records, long long now);
Findings judge_records(const json& records, const PassSettings& settings, json& state, PassContext& ctx);
Findings judge_missing_disks(const Gathered& gathered, json& state, const PassContext& ctx);
void write_metrics(const std::string& path, const json& records, const PassFigures& figures, const json& state);
// Free bytes of drive X: nothing when its root does not exist or the query fails.
std::optional<unsigned long long> system_free_bytes(char letter);

// The self-test schedule and the log alerts of one disk read this pass:
// appends the alerts' texts to `analysis` and returns the members its
// state record keeps for them (none while every such switch is off).
// Texts of the old record that went away without being resolved are added
// to `quietly_gone`.
json self_test_and_log_checks(const std::string& program, const std::string& name, const smart::Probe& probe,
                              const json& old_record, const ExtrasSettings& on, SelfTestTurns& turns,
                              DeviceAnalysis& analysis, std::vector<std::string>* quietly_gone = nullptr);

// Shared by the steps.
// A stop ends the pass between its steps too: much of a pass runs no child
// and no wait (the records reuse the pass's smartctl answers), so without
// this a stop would still mail and save a pass it interrupted.
void stop_point();
long long now_seconds();
// A stored UTC time of a state record, in seconds; nothing when it is no such time.
std::optional<long long> stored_seconds(const json& value);
std::vector<std::string> unique_in_order(const std::vector<std::string>& items);
// The `problems` of a state record as a set; anything malformed reads as none.
std::set<std::string> stored_problems(const json& state, const std::string& key);
std::vector<std::string> new_among(const std::vector<std::string>& current, const std::set<std::string>& previous);
json text_list(const std::vector<std::string>& items);
// The state key (with `prefix`, "" or "cdi_") of the disk `device` whose
// plain key is `key` (see PassKeys).
std::string sticky_key(const json& state, const std::string& prefix, const std::string& key, const std::string& device,
                       PassKeys& keys);
// A record under a shared plain key names the device it belongs to, so the
// next pass gives that key back to the same device.
void mark_holder(const PassKeys& keys, const std::string& key, json& record);

}  // namespace kelvane::monitor
