/*
 * Gathers disk records from the Windows API, from smartctl and, as a fallback, from
 * CrystalDiskInfo, and folds them into one record per physical disk. acquire_smart_data calls each
 * source through SmartSources and turns a thrown exception into an empty list. It runs
 * CrystalDiskInfo only when neither earlier list holds an attribute row. merge_smart_records
 * matches records by serial key or by model keys contained in one another, keeps the record with
 * rows as the base, and fills its empty members from the others. build_smart_data takes this path
 * on Windows and the plain smartctl records elsewhere.
 */
#include "smart/aggregate.hpp"

#include "cdi_reader/cdi.hpp"
#include "core/extras.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"
#include "smart/self_test_log.hpp"
#include "smart/smart_records.hpp"
#include "smart/smart_records_detail.hpp"
#include "winsmart/winsmart.hpp"

#include <array>
#include <string_view>

namespace kelvane::smart {

namespace {

// Null reads as the empty text, so a missing model or serial gives an empty key; other non-strings
// go through value_text.
std::string text_of(const json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return value_text(v);
}

// Letters and digits as the keys count them: ASCII, and the letters of the
// Latin, Greek and Cyrillic blocks that real model names carry.
bool is_letter_or_digit(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == 0xAA || c == 0xB5 || c == 0xBA) return true;
    // 0xD7 and 0xF7 are the multiplication and division signs inside this Latin range.
    if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
    // The excluded code points are the Greek block's punctuation and standalone accent marks.
    if (c >= 0x370 && c <= 0x3FF) return c != 0x375 && c != 0x37E && c != 0x384 && c != 0x385 && c != 0x387;
    // 0x482 to 0x489 are the Cyrillic thousands sign and combining marks, not letters.
    if (c >= 0x400 && c <= 0x52F) return !(c >= 0x482 && c <= 0x489);
    return false;
}

std::u32string letters_and_digits(std::string_view s) {
    std::u32string out;
    for (char32_t c : utf8_decode(s))
        if (is_letter_or_digit(c)) out.push_back(c);
    return out;
}

bool has_rows(const json& record) {
    const json& a = jget(record, key::ATTRIBUTES);
    return a.is_array() && !a.empty();
}

// The merge counts 0 and false as missing too.
void carry(json& to, const json& from, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        const json& have = jget(to, key);
        const json& offer = jget(from, key);
        // Example: `to` has temperature 0 and `from` has 38, so 38 is taken; a truthy value
        // already in `to` is never overwritten.
        if (!truthy(have) && truthy(offer)) to[std::string(key)] = offer;
    }
}

// The self-test members mean something also at 0, {} or false: they join
// a record that lacks them.
void carry_present(json& to, const json& from) {
    for (auto key : {key::SELF_TEST, key::ERROR_LOG_COUNT})
        if (!to.contains(key) && from.contains(key)) to[std::string(key)] = from[std::string(key)];
}

// Counts code points, not bytes, so the model-key threshold applies to characters.
size_t length(std::string_view s) { return utf8_decode(s).size(); }

json as_list(json v) {
    // A source that answers with null or an object counts as an empty list.
    if (!v.is_array()) return json::array();
    return v;
}

size_t row_count(const json& records) {
    size_t n = 0;
    for (const auto& r : records)
        if (const json& a = jget(r, key::ATTRIBUTES); a.is_array()) n += a.size();
    return n;
}

}  // namespace

std::string model_key(const json& model) {
    std::string s = lower(text_of(model));
    // Example: "Samsung SSD 970 EVO" becomes "samsung   970 evo" after the blanking, then
    // "samsung970evo" once only letters and digits are kept.
    for (std::string_view word : {"nvme", "ssd", "ata", "device"}) s = replace_all(std::move(s), word, " ");
    return utf8_encode(letters_and_digits(s));
}

std::string serial_key(const json& serial) {
    std::u32string k = letters_and_digits(lower(text_of(serial)));
    // Only the first 16 characters are kept, so two serials that agree on those 16 match.
    if (k.size() > 16) k.resize(16);
    return utf8_encode(k);
}

json merge_smart_records(std::initializer_list<const json*> lists) {
    json result = json::array();
    for (const json* list : lists) {
        // A null pointer or a non-array list adds nothing.
        if (!list || !list->is_array()) continue;
        for (const json& d : *list) {
            if (!d.is_object()) continue;  // nothing to match or show
            const std::string nm = model_key(jget(d, key::MODEL));
            const std::string sk = serial_key(jget(d, key::SERIAL));
            json* match = nullptr;
            for (json& r : result) {
                // The serial test runs first for each earlier record. An empty serial key never
                // matches by serial.
                if (!sk.empty() && sk == serial_key(jget(r, key::SERIAL))) {
                    match = &r;
                    break;
                }
                // Model keys of 4 characters or fewer never match by containment, so only the
                // serial can join short models.
                if (length(nm) > 4) {
                    const std::string rm = model_key(jget(r, key::MODEL));
                    if (contains(nm, rm) || contains(rm, nm)) {
                        match = &r;
                        break;
                    }
                }
            }
            if (!match) {
                result.push_back(d);
            } else if (has_rows(d) && !has_rows(*match)) {
                json replacement = d;
                carry(replacement, *match,
                      {key::LETTERS, key::TEMPERATURE, key::POWER_HOURS, key::POWER_STR, key::POWER_CYCLES});
                carry_present(replacement, *match);
                *match = std::move(replacement);
            } else {
                // The earlier record stays and only its falsy members are filled; the incoming
                // record's rows are dropped.
                carry(*match, d,
                      {key::LETTERS, key::TEMPERATURE, key::POWER_HOURS, key::POWER_STR, key::POWER_CYCLES,
                       key::FIRMWARE, key::CAPACITY});
                carry_present(*match, d);
            }
        }
    }
    return result;
}

json acquire_smart_data(const SmartSources& sources) {
    json win = json::array();
    try {
        win = as_list(sources.winapi());
    } catch (const std::exception& e) {
        log_warning("winsmart (Windows API) nie zadzialal: %s", e);
    }

    json smart = json::array();
    try {
        // A smartctl failure is not logged, unlike the Windows API failure above.
        smart = as_list(sources.smartctl());
    } catch (const std::exception&) {
        // The smartctl list is simply empty here; the other sources go on.
    }

    json cdi = json::array();
    bool any_rows = false;
    for (const json* list : {&win, &smart})
        for (const auto& r : *list) any_rows = any_rows || has_rows(r);
    // CrystalDiskInfo runs only when no Windows or smartctl record has a single attribute row.
    if (!any_rows) {
        try {
            const auto exe = sources.find_cdi();
            if (!exe) {
                log_warning("CrystalDiskInfo nie znaleziony - nie odczytam NVMe za RAID.");
            } else {
                log_info("CDI: %s - uruchamiam /CopyExit...", *exe);
                const auto exported = sources.run_cdi(*exe);
                if (!exported) {
                    log_warning("CDI uruchomiony, ale DiskInfo.txt nie powstal (usluga SYSTEM moze nie miec dostepu "
                                "do profilu/zapisu).");
                } else {
                    log_info("CDI zapisal: %s", *exported);
                    cdi = as_list(sources.parse_diskinfo(*exported));
                    log_info("CDI: %d dyskow, %d atrybutow.", cdi.size(), row_count(cdi));
                }
            }
        } catch (const std::exception& e) {
            // Any failure, parsing included, leaves the CrystalDiskInfo list empty.
            cdi = json::array();
            log_warning("CDI nie zadzialal: %s", e);
        }
    }
    // CrystalDiskInfo records come first, so they are the base that later Windows and smartctl
    // records of the same disk join.
    return merge_smart_records({&cdi, &win, &smart});
}

// The smartctl lambda captures config by reference, so the returned sources must not outlive
// config.
SmartSources system_smart_sources(const json& config) {
    return {
        [] { return winsmart::build_smart_data_winapi(); },
        [&config] { return _build_smart_smartctl(config); },
        [] { return cdi::find_cdi(); },
        [](const std::filesystem::path& exe) { return cdi::run_cdi(exe); },
        [](const std::filesystem::path& path) { return cdi::parse_diskinfo(path); },
    };
}

json build_smart_data(const json& config) {
    if constexpr (platform::is_windows) {
        json records = acquire_smart_data(system_smart_sources(config));
        mark_without_self_test(records, config);
        return records;
    }
    // Outside Windows, a smartctl failure reaches the caller and no self-test marking is done.
    return _build_smart_smartctl(config);
}

void mark_without_self_test(json& records, const json& config) {
    ExtrasSettings on;
    try {
        on = read_extras(config);
    } catch (const std::exception&) {
        // Malformed extras leave the records unchanged.
        return;
    }
    if (!self_test_members_on(on) || !records.is_array()) return;
    for (auto& r : records)
        if (r.is_object() && !r.contains(key::SELF_TEST)) r[std::string(key::SELF_TEST)] = nullptr;
}

}  // namespace kelvane::smart
