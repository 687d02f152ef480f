// The wizard's INI file: "key=value" lines, nothing more.
#pragma once

#include "setup_email/wizard_error.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace kelvane::wizard {

using IniValues = std::map<std::string, std::string>;

// Lines are trimmed; empty lines and those starting with ";" or "#" are
// skipped, as is any line without "="; the first "=" splits key from value
// (both trimmed); a later key replaces an earlier one. A trailing comment or
// quotes stay part of the value.
IniValues parse_ini(std::string_view text);

// The file as UTF-8 (a byte-order mark is dropped). WizardError when it
// cannot be read or is not UTF-8 text.
IniValues read_ini(const std::filesystem::path& path);
// A path held as UTF-8 text must become a path through platform::utf8_path:
// the implicit conversion reads it in the Windows code page.
IniValues read_ini(const std::string& path) = delete;

}  // namespace kelvane::wizard
