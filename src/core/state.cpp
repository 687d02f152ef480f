#include "core/state.hpp"

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace kelvane {

json load_state() {
    auto text = platform::read_file(paths().state_path);
    if (!text) return json::object();
    auto doc = json_try_parse(*text);
    if (!doc || !doc->is_object()) return json::object();
    return std::move(*doc);
}

bool save_state(const json& state) {
    std::string error;
    if (!platform::write_file_atomic(paths().state_path, json_dump(state, JsonStyle::IndentAscii),
                                     platform::FileMode::Shared, &error)) {
        log_warning("Nie udalo sie zapisac stanu: %s", error);
        return false;
    }
    return true;
}

}  // namespace kelvane
