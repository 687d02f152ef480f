/*
 * Turns the wizard's answers into a configuration and saves it. build_config starts from DEFAULTS
 * and guesses a missing SMTP host or port from the login or the first recipient. It checks the
 * texts for UTF-8 and sets the e-mail settings; in INI mode it then lays the file's other values
 * over them, converted by kind. write_config saves the result and raises WizardError on failure,
 * which run_wizard turns into exit status 1.
 */
#include "setup_email/write_config.hpp"

#include "core/config.hpp"
#include "core/text.hpp"
#include "setup_email/options.hpp"
#include "setup_email/smtp_guess.hpp"

namespace kelvane::setup_email {

namespace {

// An empty string counts as missing, so a blank host or port field triggers the guess.
bool _missing(const std::optional<std::string>& v) { return !v || v->empty(); }

long long _whole_number(std::string_view text, std::string_view what) {
    long long n = 0;
    if (!parse_whole_number(text, n))
        throw WizardError(std::string(what) + " nie jest liczba calkowita: '" + std::string(text) + "'");
    return n;
}

// Text that cannot be written as UTF-8 JSON would be altered on the way to
// the file; refuse it instead of storing a different password or address.
const std::string& _text(const std::string& value, std::string_view what) {
    if (!is_valid_utf8(value)) throw WizardError(std::string(what) + " nie jest tekstem UTF-8");
    return value;
}

const std::string* _ini_value(const IniValues& ini, std::string_view key) {
    const auto it = ini.find(std::string(key));
    return it == ini.end() || it->second.empty() ? nullptr : &it->second;
}

}  // namespace

const json& DEFAULTS() {
    // The lambda runs once, on the first call; later calls return the same object.
    static const json defaults = [] {
        json d = DEFAULT_CONFIG();
        put_setting(d, setting::TO, json::array({std::string(DEFAULT_RECIPIENT)}));
        return d;
    }();
    return defaults;
}

bool is_yes(std::string_view word) {
    const std::string w = lower(word);
    // Any other word, including an empty one, means false.
    return w == "true" || w == "1" || w == "yes" || w == "tak";
}

json build_config(const WizardInput& input) {
    json cfg = DEFAULTS();

    std::string host = input.host.value_or("");
    long long port = 0;
    if (_missing(input.host) || _missing(input.port)) {
        // The login is preferred. With neither login nor recipients, the empty basis matches no
        // marker and the Gmail server is used.
        const std::string& basis = !input.login.empty()          ? input.login
                                   : !input.recipients.empty() ? input.recipients.front()
                                                               : std::string();
        const SmtpServer guess = guess_smtp(basis);
        if (_missing(input.host)) host = guess.host;
        port = guess.port;
    }
    // A given port always overrides the guess; text such as "58x" throws WizardError.
    if (!_missing(input.port)) port = _whole_number(*input.port, "Port SMTP");

    json to = json::array();
    for (const std::string& r : input.recipients) to.push_back(_text(r, "Adres odbiorcy"));

    put_setting(cfg, setting::EMAIL_ENABLED, true);
    put_setting(cfg, setting::TO, std::move(to));
    put_setting(cfg, setting::USERNAME, _text(input.login, "Login"));
    put_setting(cfg, setting::PASSWORD, _text(input.password, "Haslo"));
    // The sender copies the login; the UTF-8 check on the login just above has already thrown for
    // invalid text.
    put_setting(cfg, setting::FROM, input.login);
    put_setting(cfg, setting::SMTP_HOST, _text(host, "Serwer SMTP"));
    put_setting(cfg, setting::SMTP_PORT, port);
    // Implicit TLS exactly on the port for it, STARTTLS on every other.
    put_setting(cfg, setting::USE_SSL, port == 465);
    put_setting(cfg, setting::USE_TLS, port != 465);

    if (input.ini) {
        // Over the defaults and the e-mail answers, in the table's order; a
        // key the defaults lack (the display name) goes at the end of its section.
        for (const Setting& s : SETTINGS) {
            // Only settings the table marks as INI values are read; a matching key of any other
            // setting is ignored.
            if (s.ini != IniUse::Value) continue;
            const std::string* v = _ini_value(*input.ini, s.ini_key);
            // Empty values are skipped like absent ones, so the default or e-mail answer stays in
            // place.
            if (!v) continue;
            switch (s.kind) {
                case SettingKind::Whole:
                case SettingKind::Threshold:
                // A value that is not a whole number throws WizardError naming the INI key.
                case SettingKind::Port: put_setting(cfg, s, _whole_number(*v, s.ini_key)); break;
                case SettingKind::Switch: put_setting(cfg, s, is_yes(*v)); break;
                // Text values are trimmed, while secrets and senders are stored as read.
                case SettingKind::Text: put_setting(cfg, s, trim(_text(*v, s.ini_key))); break;
                case SettingKind::Secret:
                case SettingKind::Sender: put_setting(cfg, s, _text(*v, s.ini_key)); break;
                case SettingKind::Recipients: {
                    json list = json::array();
                    // Recipients are split as on the command line, so ";" also separates
                    // addresses.
                    for (const std::string& r : split_recipients(*v)) list.push_back(_text(r, s.ini_key));
                    put_setting(cfg, s, std::move(list));
                    break;
                }
            }
        }
    }
    return cfg;
}

json write_config(const WizardInput& input) {
    json cfg = build_config(input);
    std::string error;
    // The message carries save_config's error text, and the configuration is returned only after a
    // successful save.
    if (!save_config(cfg, &error)) throw WizardError("Nie mozna zapisac config.json: " + error);
    return cfg;
}

}  // namespace kelvane::setup_email
