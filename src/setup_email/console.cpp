/*
 * Runs the wizard's console mode. Login, password and recipients each come from a non-empty
 * option, or else from a prompt; the password is read without echo. Host and port pass through as
 * given, even when empty. The gathered WizardInput goes to write_config, and the configuration it
 * returns supplies the server printed at the end. A closed standard input at any prompt raises
 * WizardError, which ends the wizard.
 */
#include "setup_email/console.hpp"
#include "core/config.hpp"
#include "core/json_text.hpp"

#include "core/platform.hpp"
#include "core/text.hpp"
#include "setup_email/write_config.hpp"

#include <iostream>

namespace kelvane::setup_email {

namespace {

const char* const _input_closed = "Przerwano: standardowe wejscie zostalo zamkniete.";

std::string _ask(std::string_view prompt) {
    std::cout << prompt << std::flush;
    std::string line;
    // getline fails once input is closed; throwing here stops the wizard instead of treating the
    // missing answer as an empty one.
    if (!std::getline(std::cin, line)) throw WizardError(_input_closed);
    return line;
}

const std::string* _given(const Options& options, std::string_view name) {
    const std::string* v = option(options, name);
    // An empty value counts as not given, so an option with an empty word still leads to the
    // prompt.
    return v && !v->empty() ? v : nullptr;
}

std::optional<std::string> _optional(const Options& options, std::string_view name) {
    const std::string* v = option(options, name);
    // Unlike _given, an empty value is kept; build_config later treats a present but empty host or
    // port like a missing one.
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace

json run_console(const Options& options) {
    std::cout << "=== Konfiguracja e-mail (Kelvane) ===\n"
                 "Podaj dane konta, z ktorego beda wysylane alerty.\n"
                 "Gmail: uzyj HASLA APLIKACJI (nie zwyklego hasla).\n"
                 "\n";

    WizardInput input;
    if (const std::string* user = _given(options, "user")) input.login = *user;
    else input.login = trim(_ask("Twoj e-mail (login): "));

    if (const std::string* pass = _given(options, "pass")) {
        input.password = *pass;
    } else {
        auto typed = platform::read_line_no_echo("Haslo aplikacji: ");
        if (!typed) throw WizardError(_input_closed);
        input.password = std::move(*typed);
    }

    if (const std::string* to = _given(options, "to")) input.recipients = split_recipients(*to);
    else input.recipients = split_recipients(trim(_ask("Odbiorcy alertow (po przecinku): ")));

    input.host = _optional(options, "host");
    input.port = _optional(options, "port");
    // write_config throws WizardError when saving fails, so the summary below is printed only
    // after config.json was written.
    const json cfg = write_config(input);

    // Host and port are read back from the written configuration, so a server guessed from the
    // login is shown, not only what was typed.
    std::cout << "\n"
              << "Zapisano config.json (SMTP: " << setting_value(cfg, setting::SMTP_HOST)->get<std::string>() << ":"
              << setting_value(cfg, setting::SMTP_PORT)->get<long long>() << ").\n"
              << "Progi alarmow: domyslne (kazdy bad sector, temp>=55C, zuzycie SSD<=10%).\n"
              << std::flush;
    return cfg;
}

}  // namespace kelvane::setup_email
