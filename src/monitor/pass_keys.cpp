#include "monitor/pass_steps.hpp"

#include "core/json_text.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/utc_time.hpp"

#include <algorithm>
#include <chrono>

namespace kelvane::monitor {

std::vector<std::string> unique_in_order(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& s : items)
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    return out;
}

std::set<std::string> stored_problems(const json& state, const std::string& key) {
    std::set<std::string> out;
    const json& list = jget(jget(state, key), state_key::PROBLEMS);
    if (!list.is_array()) return out;
    for (const auto& p : list)
        if (p.is_string()) out.insert(p.get<std::string>());
    return out;
}

std::vector<std::string> new_among(const std::vector<std::string>& current, const std::set<std::string>& previous) {
    std::vector<std::string> out;
    for (const auto& p : current)
        if (!previous.count(p)) out.push_back(p);
    return out;
}

namespace {

// The device a shared key's record belongs to, stored when the sharing was
// first seen ("device"); empty when none is stored.
std::string stored_holder(const json& state, const std::string& key) {
    const json& d = jget(jget(state, key), state_key::DEVICE);
    return d.is_string() ? d.get<std::string>() : std::string();
}

}  // namespace

// The state key of a disk: its own "key (device)" record when an earlier pass
// made one; else the plain key when no other device holds it (this pass,
// or as the stored holder); else "key (device)" (" #n" added while taken).
std::string sticky_key(const json& state, const std::string& prefix, const std::string& key, const std::string& device,
                       PassKeys& keys) {
    const std::string plain = prefix + key;
    const std::string own = plain + " (" + device + ")";
    const bool second = ++keys.claims[plain] == 2;
    auto take = [&](const std::string& k) {
        keys.holder[k] = device;
        // Once per shared key and pass, whether the device or the record rules meet it first.
        if (second && keys.told.insert(key).second)
            log_info("Klucz %s powtarza sie w tym sprawdzeniu - stan %s zapisany pod kluczem %s", key, device,
                     k.substr(prefix.size()));
        return k;
    };
    if (!device.empty() && !keys.holder.count(own) && jget(state, own).is_object()) {
        keys.shared.insert(plain);
        return take(own);
    }
    const std::string held_by = stored_holder(state, plain);
    if (!keys.holder.count(plain) && (held_by.empty() || held_by == device)) {
        if (!held_by.empty()) keys.shared.insert(plain);  // shared before: the holder stays written
        return take(plain);
    }
    keys.shared.insert(plain);
    std::string unique = own;
    for (int n = 2; keys.holder.count(unique); ++n) unique = own + " #" + std::to_string(n);
    return take(unique);
}

void mark_holder(const PassKeys& keys, const std::string& key, json& record) {
    if (!keys.shared.count(key)) return;
    const auto it = keys.holder.find(key);
    if (it != keys.holder.end() && !it->second.empty()) record[state_key::DEVICE] = it->second;
}

json text_list(const std::vector<std::string>& items) {
    json list = json::array();
    for (const auto& s : items) list.push_back(s);
    return list;
}

void stop_point() {
    if (platform::stop_requested()) throw platform::StopRequested();
}

long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::now().time_since_epoch()).count();
}

std::optional<long long> stored_seconds(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return parse_utc_seconds(value.get_ref<const std::string&>());
}

}  // namespace kelvane::monitor
