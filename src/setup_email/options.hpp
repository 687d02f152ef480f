// The wizard's command line: options as "--name value" pairs, and which of
// the modes they select.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::setup_email {

// Option name (without the two hyphens) to value.
using Options = std::map<std::string, std::string>;

// A word starting with "--" takes the next word as its value whatever it
// looks like; any other word, and a last option without a value, is
// skipped; a later option replaces an earlier one of the same name.
Options parse_args(const std::vector<std::string>& words);

enum class Mode { Ini, Automatic, Window };

// INI when --ini has a value; automatic when --to and --user have values
// and --pass is present at all; otherwise the window (or the console when
// no window can be shown).
Mode choose_mode(const Options& options);

// The option's value, or nullptr when it was not given.
const std::string* option(const Options& options, std::string_view name);

// Recipients written as one text: ";" counts as ",", pieces are trimmed and
// empty ones dropped.
std::vector<std::string> split_recipients(std::string_view text);

}  // namespace kelvane::setup_email
