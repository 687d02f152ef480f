/*
 * Turns a disk record's self_test and error_log_count members into the Polish lines shown to
 * people. self_test_line tests the member in order: absent gives nothing, a non-object gives
 * unavailable, and a non-boolean `passed` gives either the string `unavailable` reason or no test.
 * Otherwise it joins the type, the hours and the verdict, adding status and LBA on failure.
 */
#include "core/self_test_view.hpp"

#include "core/json_text.hpp"
#include "core/record_keys.hpp"
#include "core/text.hpp"

namespace kelvane {

// Matches on the lowercased name and the first hit wins, so "Short offline" gives krotki;
// unmatched names come back trimmed.
std::string self_test_type_text(const std::string& type) {
    const std::string low = lower(type);
    if (contains(low, "short")) return "krotki";
    if (contains(low, "extended") || contains(low, "long")) return "dlugi";
    if (contains(low, "conveyance")) return "transportowy";
    if (contains(low, "selective")) return "selektywny";
    if (contains(low, "vendor")) return "producenta";
    const std::string t = trim(type);
    return t.empty() ? std::string("?") : t;
}

std::optional<SelfTestLine> self_test_line(const json& record) {
    const json* m = jmember(record, key::SELF_TEST);
    if (!m) return std::nullopt;
    if (!m->is_object()) return SelfTestLine{SelfTestShown::Unavailable, "niedostepny (dysk odczytany bez smartctl)"};
    const json& passed = jget(*m, "passed");
    if (const json& why = jget(*m, "unavailable"); !passed.is_boolean() && why.is_string())
        return SelfTestLine{SelfTestShown::Unavailable, "niedostepny (" + why.get<std::string>() + ")"};
    if (!passed.is_boolean()) return SelfTestLine{SelfTestShown::None, "brak w dzienniku dysku"};
    const json& type = jget(*m, "type");
    std::string text = self_test_type_text(type.is_string() ? type.get<std::string>() : std::string());
    // Negative or non-numeric hours are left out of the text.
    if (const auto hours = json_to_i64(jget(*m, "hours")); hours && *hours >= 0)
        text += ", przy " + std::to_string(*hours) + " h pracy";
    if (passed.get<bool>()) return SelfTestLine{SelfTestShown::Passed, text + ", OK"};
    const json& status = jget(*m, "status");
    std::string why = status.is_string() ? trim(status.get<std::string>()) : std::string();
    // Status "Completed: read failure" with lba 104870168 gives "Completed: read failure, LBA
    // 104870168".
    if (const auto lba = json_to_i64(jget(*m, "lba")))
        why += (why.empty() ? "" : ", ") + std::string("LBA ") + std::to_string(*lba);
    text += ", NIEUDANY";
    if (!why.empty()) text += " (" + why + ")";
    return SelfTestLine{SelfTestShown::Failed, text};
}

std::optional<std::string> error_log_line(const json& record) {
    const auto n = json_to_i64(jget(record, key::ERROR_LOG_COUNT));
    // A negative count is treated as absent.
    if (!n || *n < 0) return std::nullopt;
    return "Bledy w dzienniku: " + std::to_string(*n);
}

}  // namespace kelvane
