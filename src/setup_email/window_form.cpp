/*
 * Converts between the wizard window's field texts and a WizardInput. It pre-fills the form from
 * the options and checks the fields on save, producing either a warning or error text or an input
 * to write. It also formats the confirmation shown after writing.
 */
#include "setup_email/window_form.hpp"
#include "core/config.hpp"
#include "core/json_text.hpp"

#include "core/text.hpp"

namespace kelvane::setup_email {

WindowForm window_form(const Options& options) {
    auto value = [&](const char* name) {
        const std::string* v = option(options, name);
        return v ? *v : std::string();
    };
    WindowForm form{value("user"), value("pass"), value("to"), value("host"), value("port")};
    // Only an absent --to gets the built-in address; an explicitly empty --to leaves the field
    // empty.
    if (!option(options, "to")) form.recipients = std::string(DEFAULT_RECIPIENT);
    return form;
}

std::vector<std::string> window_recipients(std::string_view text) {
    // Line breaks from a multi-line field become commas first, so "a@x\r\nb@y" gives a@x and b@y.
    return split_recipients(replace_all(replace_all(trim(text), "\r\n", ","), "\n", ","));
}

WindowSave plan_window_save(const WindowForm& form) {
    WizardInput input;
    input.login = trim(form.login);
    // The password is not trimmed, so spaces typed in it are kept.
    input.password = form.password;
    input.recipients = window_recipients(form.recipients);
    if (input.login.empty() || input.recipients.empty())
        return {std::nullopt, "Uwaga", "Podaj login i co najmniej jednego odbiorcę."};
    const std::string host = trim(form.host), port = trim(form.port);
    if (!host.empty()) input.host = host;
    long long number = 0;
    // The port is checked here so the box can name the field. The parsed number is discarded and
    // the text is passed on, which build_config parses again.
    if (!port.empty() && !parse_whole_number(port, number))
        return {std::nullopt, "Błąd",
                "Nie udało się zapisać: pole „" + field_name(PORT_LABEL) + "” nie zawiera liczby całkowitej: „" + port + "”",
                true};
    if (!port.empty()) input.port = port;
    // Empty title and text with error false tell the window to write the returned input.
    return {std::move(input), {}, {}};
}

std::string saved_text(const json& written) {
    return "Zapisano.\nSMTP: " + value_text(*setting_value(written, setting::SMTP_HOST)) + ":" +
           value_text(*setting_value(written, setting::SMTP_PORT)) +
           "\nProgi: domyślne (każdy bad sector, temp≥55°C, SSD≤10%).";
}

}  // namespace kelvane::setup_email
