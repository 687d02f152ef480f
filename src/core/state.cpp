/*
 * Reads and writes the monitor's state document through the platform file layer, and accepts it
 * only when it parses as a JSON object. load_state quietly falls back to an empty object.
 * load_monitor_state tells a missing file apart from one that is there but unusable, moves the
 * unusable one aside and warns before starting empty. save_state writes the file atomically, then
 * logs and returns false when the write fails.
 */
#include "core/state.hpp"

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

#include <filesystem>

namespace kelvane {

namespace {

// Absent text, a parse failure and a JSON array or scalar all come back as nothing, so the callers
// treat every one of them alike.
std::optional<json> parse_state(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto doc = json_try_parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    return doc;
}

}  // namespace

json load_state() {
    auto doc = parse_state(platform::read_file(paths().state_path, nullptr, STATE_READ_CAP));
    return doc ? std::move(*doc) : json::object();
}

json load_monitor_state() {
    const std::filesystem::path path = paths().state_path;
    std::string why;
    const auto text = platform::read_file(path, &why, STATE_READ_CAP);
    // No text and no reason from the read means the file does not exist: nothing is renamed and
    // nothing is logged.
    if (!text && why.empty()) return json::object();  // no state yet
    if (auto doc = parse_state(text)) return std::move(*doc);
    // The read succeeded but parsing failed, so the read left no reason; the warning still needs
    // one.
    if (why.empty()) why = "to nie jest obiekt JSON";
    std::filesystem::path bad = path;
    bad += ".bad";
    std::error_code ec;
    // The error_code overload does not throw, so a failed rename only changes which warning is
    // logged; either way the state starts empty.
    std::filesystem::rename(path, bad, ec);
    if (ec)
        log_warning("Nieczytelny plik stanu %s (%s) - nie udalo sie go zachowac jako %s (%s); zaczynam od pustego "
                    "stanu, wiec obecne problemy zostana zgloszone ponownie.",
                    path, why, bad, ec.message());
    else
        log_warning("Nieczytelny plik stanu %s (%s) - zachowany jako %s; zaczynam od pustego stanu, wiec obecne "
                    "problemy zostana zgloszone ponownie.",
                    path, why, bad);
    return json::object();
}

bool save_state(const json& state) {
    std::string error;
    // error is only read when the write reports failure.
    if (!platform::write_file_atomic(paths().state_path, json_dump(state, JsonStyle::IndentAscii),
                                     platform::FileMode::Shared, &error)) {
        log_warning("Nie udalo sie zapisac stanu: %s", error);
        return false;
    }
    return true;
}

}  // namespace kelvane
