/*
 * Drives the setup wizard: it parses the command line, lets choose_mode pick the INI, automatic or
 * window mode, and runs that mode. The INI and automatic modes build a WizardInput from the file
 * or the options and call write_config directly. The window mode hands the options to the runner
 * and falls back to the console when the runner gives no status. Any std::exception thrown on the
 * way is caught in run_wizard and becomes exit status 1, with its message on standard error.
 */
#include "setup_email/wizard.hpp"
#include "core/json_text.hpp"
#include "core/platform.hpp"
#include "core/settings_table.hpp"

#include "setup_email/console.hpp"
#include "setup_email/ini.hpp"
#include "setup_email/options.hpp"
#include "setup_email/write_config.hpp"

#include <iostream>

namespace kelvane::setup_email {

namespace {

std::string _value_or_empty(const IniValues& ini, const Setting& answer) {
    const auto it = ini.find(std::string(answer.ini_key));
    return it == ini.end() ? std::string() : it->second;
}

std::optional<std::string> _present(const IniValues& ini, const Setting& answer) {
    const auto it = ini.find(std::string(answer.ini_key));
    if (it == ini.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::optional<std::string> _option(const Options& options, const char* name) {
    const std::string* v = option(options, name);
    return v ? std::optional<std::string>(*v) : std::nullopt;
}

void _run_ini(const Options& options) {
    // choose_mode returns Ini only when --ini has a non-empty value, so the option exists here.
    const std::string& file = *option(options, "ini");
    IniValues ini = read_ini(platform::utf8_path(file));
    WizardInput input;
    // Missing recipients, login or password become empty text, which build_config still writes.
    input.recipients = split_recipients(_value_or_empty(ini, setting::TO));
    input.login = _value_or_empty(ini, setting::USERNAME);
    input.password = _value_or_empty(ini, setting::PASSWORD);
    // An empty INI host or port counts as absent, so build_config guesses it from the login or the
    // first recipient.
    input.host = _present(ini, setting::SMTP_HOST);
    input.port = _present(ini, setting::SMTP_PORT);
    // The whole map is kept so that build_config also applies the file's other settings over the
    // defaults.
    input.ini = std::move(ini);
    write_config(input);
    std::cout << "config.json zapisany z " << file << " (tryb INI).\n" << std::flush;
}

void _run_automatic(const Options& options) {
    WizardInput input;
    // The automatic mode is chosen only when --to and --user are non-empty and --pass exists, so
    // these three lookups find values.
    input.recipients = split_recipients(*option(options, "to"));
    input.login = *option(options, "user");
    input.password = *option(options, "pass");
    input.host = _option(options, "host");
    input.port = _option(options, "port");
    write_config(input);
    std::cout << "config.json zapisany (tryb automatyczny).\n" << std::flush;
}

}  // namespace

int run_wizard(const std::vector<std::string>& words, const WindowRunner& window) {
    try {
        const Options options = parse_args(words);
        switch (choose_mode(options)) {
            case Mode::Ini:
                _run_ini(options);
                break;
            case Mode::Automatic:
                _run_automatic(options);
                break;
            case Mode::Window:
                // An empty runner, or one returning nullopt, falls through to the console; a
                // returned status becomes the exit status unchanged.
                if (window)
                    if (auto status = window(options)) return *status;
                run_console(options);
                break;
        }
        return 0;
    } catch (const std::exception& e) {
        // Flushing standard output first keeps any progress text already printed ahead of the
        // error message.
        std::cout << std::flush;
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace kelvane::setup_email
