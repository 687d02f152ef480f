/*
 * Turns disk record values into the texts and verdicts the reports share, and moves the record
 * list to and from smart_data.json. The text helpers each depend on one value alone;
 * attribute_failure checks a row's when-failed mark before comparing its normalised value with its
 * threshold through whole_of; the file pair reads with a size cap and writes by whole-file
 * replacement in one-line JSON.
 */
#include "core/disk_record.hpp"

#include <algorithm>
#include "core/json_text.hpp"

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kelvane {

std::string decimal_size_text(std::optional<std::uint64_t> bytes) {
    if (!bytes || *bytes == 0) return {};
    const double gb = static_cast<double>(*bytes) / 1e9;
    char buf[64];
    if (gb < 1000.0) {
        // Rounding uses nearbyint under round-to-nearest, so halves go to the even neighbour:
        // 500.5e9 bytes reads "500 GB" and 501.5e9 reads "502 GB"; 999.6e9 bytes is still under
        // 1000 when the unit is chosen and reads "1000 GB".
        std::fesetround(FE_TONEAREST);
        std::snprintf(buf, sizeof buf, "%.0f GB", std::nearbyint(gb));
    } else {
        // From 1000 GB on, two decimals of TB: 1.5e12 bytes is 1500 GB and reads "1.50 TB".
        std::snprintf(buf, sizeof buf, "%.2f TB", gb / 1000.0);
    }
    return buf;
}

std::string power_text(long long hours) {
    // For -1 h C++ division gives d 0 and r -1; the correction below makes it d -1 and r 23, so
    // the text reads "-1 h (-1 dni 23 godz)".
    long long d = hours / 24, r = hours % 24;
    if (r < 0) {  // floor division, as a negative count would divide
        r += 24;
        d -= 1;
    }
    return std::to_string(hours) + " h (" + std::to_string(d) + " dni " + std::to_string(r) + " godz)";
}

std::string power_text_wide(unsigned __int128 hours) {
    return u128_to_string(hours) + " h (" + u128_to_string(hours / 24) + " dni " + u128_to_string(hours % 24) + " godz)";
}

bool is_set(const json& record, std::string_view key) {
    const json* v = jmember(record, key);
    if (!v || v->is_null()) return false;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    if (v->is_array() || v->is_object()) return !v->empty();
    // Booleans and numbers count as set whatever their value, so false and 0 are both set.
    return true;
}

bool health_alarm(const json& record) {
    const json& status = jget(record, key::HEALTH_STATUS);
    const json& passed = jget(record, key::SMART_PASSED);
    // A status that is no text never equals either word; a missing or null smart_passed raises no
    // alarm, only the boolean false does.
    return status == "Caution" || status == "Bad" || (passed.is_boolean() && !passed.get<bool>());
}

namespace {

// A whole number held as a number or as digits (CrystalDiskInfo's "097").
std::optional<long long> whole_of(const json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    // An unsigned value reaching here is capped at 2^62 so the cast to long long keeps its sign.
    if (v.is_number_unsigned()) return static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), 1ull << 62));
    if (!v.is_string()) return std::nullopt;
    const std::string t = trim(v.get<std::string>());
    // Only digits, at most 12 of them after trimming, so stoll can neither overflow nor throw; a
    // sign, an inner blank or a hexadecimal digit gives nothing.
    if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(t);
}

}  // namespace

std::string attribute_failure(const json& row) {
    const json& failed = jget(row, key::ROW_WHEN_FAILED);
    if (failed.is_string()) {
        // The when-failed mark decides first; the empty text and "-" mean no failure, any other
        // word a failure now.
        const std::string w = lower(trim(failed.get<std::string>()));
        if (w == "in_the_past") return "AWARIA W PRZESZLOSCI";
        if (!w.empty() && w != "-") return "AWARIA";
    }
    const auto value = whole_of(jget(row, key::ROW_VALUE));
    const auto thresh = whole_of(jget(row, key::ROW_THRESH));
    // A threshold of 0 or less never marks a row; value "097" against threshold "097" reads 97 <=
    // 97 and is marked.
    if (value && thresh && *thresh > 0 && *value <= *thresh) return "PONIZEJ PROGU";
    return {};
}

std::optional<std::string> record_disk_key(const json& record) {
    const json& serial = jget(record, key::SERIAL);
    // A serial that is no text, or blank once trimmed, passes the key on to the model and then the
    // device.
    const std::string trimmed = serial.is_string() ? trim(serial.get<std::string>()) : std::string();
    if (!trimmed.empty()) return trimmed;
    for (std::string_view k : {key::MODEL, key::DEVICE}) {
        const json& v = jget(record, k);
        if (truthy(v)) return value_text(v);
    }
    return std::nullopt;
}

json read_smart_data() {
    std::string why;
    auto text = platform::read_file(paths().smart_path, &why, SMART_DATA_READ_CAP);
    if (!text) {
        // An empty reason stands for a file that is simply absent and stays silent; a refused file
        // is named.
        if (!why.empty()) log_warning("Pominieto plik %s: %s", paths().smart_path, why);
        return json::array();
    }
    auto doc = json_try_parse(*text);
    // A half-written or non-list file gives the empty list without any warning.
    if (!doc || !doc->is_array()) return json::array();
    return std::move(*doc);
}

std::string smart_data_text(const json& records) { return json_dump(records, JsonStyle::OneLine); }

bool write_smart_data(const json& records, std::string* error) {
    // The whole file is replaced, with the Shared file mode.
    return platform::write_file_atomic(paths().smart_path, smart_data_text(records), platform::FileMode::Shared, error);
}

}  // namespace kelvane
