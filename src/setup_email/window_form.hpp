// The wizard's window as data: its texts, the fields it starts with, and
// what "Zapisz i zamknij" decides before and after writing.
#pragma once

#include "core/json_doc.hpp"
#include "setup_email/options.hpp"
#include "setup_email/write_config.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelvane::setup_email {

inline constexpr std::string_view WINDOW_TITLE = "Kelvane — e-mail";
inline constexpr int WINDOW_WIDTH = 480;
inline constexpr int WINDOW_HEIGHT = 420;
inline constexpr std::string_view WINDOW_HEADING = "Konfiguracja alertów e-mail";
inline constexpr std::string_view WINDOW_HINT = "Gmail: hasło aplikacji. Własny serwer: wypełnij pola SMTP poniżej.";
inline constexpr std::string_view LOGIN_LABEL = "Twój e-mail (login):";
inline constexpr std::string_view PASSWORD_LABEL = "Hasło:";
inline constexpr std::string_view RECIPIENTS_LABEL = "Odbiorcy (po przecinku):";
inline constexpr std::string_view SMTP_LABEL = "Serwer SMTP (puste = auto z adresu):";
inline constexpr std::string_view HOST_LABEL = "Host:";
inline constexpr std::string_view PORT_LABEL = "Port (587=TLS / 465=SSL):";
inline constexpr std::string_view SAVE_CLOSE_BUTTON = "Zapisz i zamknij";

// The field texts: what the window starts with and what the user typed.
struct WindowForm {
    std::string login, password, recipients, host, port;
};

// Pre-filled from the options; recipients default to the built-in address.
WindowForm window_form(const Options& options);

// Recipients of the window: ";" and line breaks count as ",".
std::vector<std::string> window_recipients(std::string_view text);

// No login or no recipient: the warning's text; a port that is no whole
// number: the error's text, spelt as the window's other texts are;
// otherwise what to write.
struct WindowSave {
    std::optional<WizardInput> input;
    std::string warning_title, warning_text;
    bool error = false;   // an error box rather than a warning
};
WindowSave plan_window_save(const WindowForm& form);

// The information box after writing, with the host and port as written.
std::string saved_text(const json& written);

}  // namespace kelvane::setup_email
