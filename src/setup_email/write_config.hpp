// The configuration the wizard writes: its defaults with the e-mail values
// of the chosen mode and, from an INI file, the other settings filled in.
#pragma once

#include "core/json_doc.hpp"
#include "setup_email/ini.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::setup_email {

// A neutral local mailbox: the wizard must not suggest anyone's real address.
inline constexpr std::string_view DEFAULT_RECIPIENT = "root@localhost";

// The settings window's defaults with the one built-in recipient.
const json& DEFAULTS();

// "true", "1", "yes" or "tak" in any case; every other word is no.
bool is_yes(std::string_view word);

struct WizardInput {
    std::vector<std::string> recipients;
    std::string login;
    std::string password;
    std::optional<std::string> host;   // none or empty: guessed
    std::optional<std::string> port;   // none or empty: guessed; else a whole number
    std::optional<IniValues> ini;
};

// The document to write (password in plain text). Every value is converted
// here, so a bad one throws WizardError before any file is touched.
json build_config(const WizardInput& input);

// Builds the document and replaces config.json with it (owner-only, the
// password protected); returns it. WizardError when a value is bad or the
// file cannot be written.
json write_config(const WizardInput& input);

}  // namespace kelvane::setup_email
