/*
 * Turns command-line words into an option map, picks the wizard's mode from which options carry
 * values, and splits recipient text into addresses.
 */
#include "setup_email/options.hpp"

#include "core/text.hpp"

namespace kelvane::setup_email {

Options parse_args(const std::vector<std::string>& words) {
    Options options;
    size_t i = 0;
    while (i < words.size()) {
        // For the words --user a --pass the map holds only user=a, because the last option has no
        // word after it.
        if (starts_with(words[i], "--") && i + 1 < words.size()) {
            options[words[i].substr(2)] = words[i + 1];
            i += 2;
        } else {
            ++i;
        }
    }
    return options;
}

const std::string* option(const Options& options, std::string_view name) {
    const auto it = options.find(std::string(name));
    return it == options.end() ? nullptr : &it->second;
}

Mode choose_mode(const Options& options) {
    auto has_value = [&](std::string_view name) {
        const std::string* v = option(options, name);
        return v && !v->empty();
    };
    if (has_value("ini")) return Mode::Ini;
    // --pass needs only to be present, so an empty password still selects the automatic mode,
    // while --to and --user must be non-empty.
    if (has_value("to") && has_value("user") && option(options, "pass")) return Mode::Automatic;
    return Mode::Window;
}

std::vector<std::string> split_recipients(std::string_view text) {
    std::vector<std::string> out;
    // For "a@x; b@y,," this gives a@x and b@y: the semicolon becomes a comma, pieces are trimmed
    // and the empty ones dropped.
    for (const std::string& piece : split(replace_all(std::string(text), ";", ","), ',')) {
        std::string t = trim(piece);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

}  // namespace kelvane::setup_email
