#include "email/email.hpp"

#include "core/config.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "core/platform_service.hpp"
#include "core/text.hpp"
#include "email/mime.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace kelvane::email {

namespace {

struct SendFailure : std::runtime_error {
    explicit SendFailure(const std::string& text, bool permanent_ = true)
        : std::runtime_error(text), permanent(permanent_) {}
    bool permanent;  // the same send would fail again: a setting, a refusal
};
// No recipient at all: nobody to deliver to.
struct NoRecipients : SendFailure {
    using SendFailure::SendFailure;
};

void _curl_global_init() {
    static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK) throw SendFailure(std::string("libcurl: ") + curl_easy_strerror(rc));
}

// A text setting; nullopt when absent or null.
std::optional<std::string> _text_setting(const json& email, const Setting& text) {
    const json* v = jmember(email, text.key());
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw SendFailure("config.json: " + std::string(text.path) + " nie jest tekstem");
    return v->get<std::string>();
}

bool _switch_setting(const json& email, const Setting& flag) {
    const json* v = jmember(email, flag.key());
    return v ? truthy(*v) : flag.fallback != 0;
}

std::string _path(const Setting& s) { return std::string(s.path); }

// libcurl takes whole seconds for the reply and speed limits.
long _seconds(std::chrono::milliseconds limit) {
    const long s = static_cast<long>((limit.count() + 999) / 1000);
    return s < 1 ? 1 : s;
}

struct Exchange {
    const std::string* message = nullptr;
    std::size_t sent = 0;
    bool need_login = false;
    bool login_sent = false;
    bool login_missing = false;
};

// Watches the commands going out, only for the fact that AUTH was sent; the
// credentials in that line are never kept.
int _on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT && size >= 5 && upper_ascii(std::string_view(data, 5)) == "AUTH ") ex->login_sent = true;
    return 0;
}

// Serves the message after DATA. libcurl goes on without logging in when the
// server offers no AUTH at all; a configured login must not be skipped
// silently, so the message is withheld then.
size_t _on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->sent == 0 && ex->need_login && !ex->login_sent) {
        ex->login_missing = true;
        return CURL_READFUNC_ABORT;
    }
    const size_t n = std::min(size * count, ex->message->size() - ex->sent);
    std::memcpy(buffer, ex->message->data() + ex->sent, n);
    ex->sent += n;
    return n;
}

int _on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return platform::stop_requested() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }  // sends QUIT on a live connection and closes it
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void _check(CURLcode rc, const char* what) {
    if (rc != CURLE_OK) throw SendFailure(std::string(what) + ": " + curl_easy_strerror(rc));
}

// Text for the one-line failure message: control characters become '?'.
std::string _shown(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::unique_ptr<CURLU, UrlDeleter> _server_url(const SmtpSettings& s) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) throw SendFailure("libcurl: brak pamieci", false);
    std::string host = s.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";  // IPv6 literal
    if (curl_url_set(url.get(), CURLUPART_SCHEME, s.use_ssl ? "smtps" : "smtp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK)
        throw SendFailure("niepoprawna nazwa serwera SMTP: " + s.host);
    curl_url_set(url.get(), CURLUPART_PORT, std::to_string(s.port).c_str(), 0);
    // libcurl greets with the URL's path: EHLO with our own host name.
    std::string ehlo = platform::host_name();
    if (ehlo.empty()) ehlo = "localhost";
    if (curl_url_set(url.get(), CURLUPART_PATH, ("/" + ehlo).c_str(), CURLU_URLENCODE) != CURLUE_OK)
        curl_url_set(url.get(), CURLUPART_PATH, "/localhost", 0);
    return url;
}

// A refused login or certificate and a 5xx reply fail the same way on the
// next try; a connection that failed or a 4xx reply may not.
bool _permanent_failure(CURLcode rc, long reply) {
    switch (rc) {
    case CURLE_LOGIN_DENIED:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_USE_SSL_FAILED:
        return true;
    default:
        return reply >= 500 && reply <= 599;
    }
}

void _deliver(const SmtpSettings& s, const std::string& message, std::chrono::milliseconds step_timeout) {
    _curl_global_init();
    // Everything the handle points at outlives it: the cleanup still talks
    // to the server (QUIT) and may call back.
    auto url = _server_url(s);
    std::unique_ptr<curl_slist, ListDeleter> rcpt;
    for (const std::string& to : s.to) {
        curl_slist* next = curl_slist_append(rcpt.get(), to.c_str());
        if (!next) throw SendFailure("libcurl: brak pamieci", false);
        (void)rcpt.release();
        rcpt.reset(next);
    }
    Exchange ex;
    ex.message = &message;
    ex.need_login = !s.username.empty();
    char errbuf[CURL_ERROR_SIZE] = {};

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw SendFailure("libcurl: nie mozna utworzyc polaczenia", false);
    CURL* c = curl.get();

    _check(curl_easy_setopt(c, CURLOPT_CURLU, url.get()), "CURLOPT_CURLU");
    _check(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps"), "CURLOPT_PROTOCOLS_STR");
    _check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf), "CURLOPT_ERRORBUFFER");
    _check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), "CURLOPT_NOSIGNAL");
    // Asked-for STARTTLS is required: never a silent fall-back to plain text.
    const long tls = s.use_ssl || s.use_tls ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_NONE);
    _check(curl_easy_setopt(c, CURLOPT_USE_SSL, tls), "CURLOPT_USE_SSL");
    _check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L), "CURLOPT_SSL_VERIFYPEER");
    _check(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L), "CURLOPT_SSL_VERIFYHOST");
    const TlsTrust trust = tls_trust(platform::is_windows, platform::under_service_manager(),
                                     platform::get_env("SSL_CERT_FILE"), platform::get_env("SSL_CERT_DIR"));
    if (trust.ca_file) _check(curl_easy_setopt(c, CURLOPT_CAINFO, trust.ca_file->c_str()), "CURLOPT_CAINFO");
    if (trust.ca_dir) _check(curl_easy_setopt(c, CURLOPT_CAPATH, trust.ca_dir->c_str()), "CURLOPT_CAPATH");
    if (trust.revoke_best_effort)
        _check(curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)),
               "CURLOPT_SSL_OPTIONS");

    const long step_s = _seconds(step_timeout);
    _check(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(step_timeout.count())),
           "CURLOPT_CONNECTTIMEOUT_MS");
    _check(curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, step_s), "CURLOPT_SERVER_RESPONSE_TIMEOUT");
    _check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L), "CURLOPT_LOW_SPEED_LIMIT");
    _check(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, step_s), "CURLOPT_LOW_SPEED_TIME");
    _check(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L), "CURLOPT_NOPROGRESS");
    _check(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, _on_progress), "CURLOPT_XFERINFOFUNCTION");

    if (!s.username.empty()) {
        _check(curl_easy_setopt(c, CURLOPT_USERNAME, s.username.c_str()), "CURLOPT_USERNAME");
        _check(curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str()), "CURLOPT_PASSWORD");
    }
    _check(curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + s.from + ">").c_str()), "CURLOPT_MAIL_FROM");
    _check(curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get()), "CURLOPT_MAIL_RCPT");
    // Refused recipients do not stop the others; all refused still fails.
    _check(curl_easy_setopt(c, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L), "CURLOPT_MAIL_RCPT_ALLLOWFAILS");
    _check(curl_easy_setopt(c, CURLOPT_UPLOAD, 1L), "CURLOPT_UPLOAD");
    _check(curl_easy_setopt(c, CURLOPT_READFUNCTION, _on_read), "CURLOPT_READFUNCTION");
    _check(curl_easy_setopt(c, CURLOPT_READDATA, &ex), "CURLOPT_READDATA");
    _check(curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, _on_debug), "CURLOPT_DEBUGFUNCTION");
    _check(curl_easy_setopt(c, CURLOPT_DEBUGDATA, &ex), "CURLOPT_DEBUGDATA");
    _check(curl_easy_setopt(c, CURLOPT_VERBOSE, 1L), "CURLOPT_VERBOSE");

    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return;
    if (rc == CURLE_ABORTED_BY_CALLBACK && platform::stop_requested()) throw platform::StopRequested();
    if (ex.login_missing) throw SendFailure("serwer SMTP nie oferuje logowania (AUTH), a podano uzytkownika");
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0] && text != errbuf) text += std::string(": ") + errbuf;
    long reply = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    throw SendFailure(text, _permanent_failure(rc, reply));
}

}  // namespace

TlsTrust tls_trust(bool windows, bool service, const std::optional<std::string>& cert_file,
                   const std::optional<std::string>& cert_dir) {
    TlsTrust trust;
    // The library's CA bundle path is fixed at build time; the standard
    // OpenSSL variables still choose another trust store when set. A
    // variable of the machine's environment must not quietly replace the
    // Windows store for the system account.
    if (cert_file && !cert_file->empty() && !(windows && service)) trust.ca_file = cert_file;
    // Windows' TLS takes a bundle file but no hashed folder: there the
    // variable belongs to some OpenSSL program and would fail every send.
    if (cert_dir && !cert_dir->empty() && !windows) trust.ca_dir = cert_dir;
    trust.revoke_best_effort = windows;
    return trust;
}

bool email_enabled(const json& config) { return config_setting_on(config, setting::EMAIL_ENABLED); }

SmtpSettings smtp_settings(const json& config) {
    const json& email = config_section(config, setting::SMTP_HOST.section());
    SmtpSettings s;
    s.host = _text_setting(email, setting::SMTP_HOST).value_or(std::string(setting::SMTP_HOST.fallback_text));
    if (trim(s.host).empty()) throw SendFailure("brak serwera SMTP (" + _path(setting::SMTP_HOST) + ") w config.json");
    if (const json* port = jmember(email, setting::SMTP_PORT.key())) {
        const long long p = config_whole_number(*port, setting::SMTP_PORT.path);
        if (p < 1 || p > 65535)
            throw SendFailure("config.json: " + _path(setting::SMTP_PORT) + " poza zakresem 1-65535: " + std::to_string(p));
        s.port = static_cast<long>(p);
    }
    s.use_ssl = _switch_setting(email, setting::USE_SSL);
    s.use_tls = _switch_setting(email, setting::USE_TLS);
    s.username = _text_setting(email, setting::USERNAME).value_or(std::string(setting::USERNAME.fallback_text));
    if (!s.username.empty()) {
        auto password = config_password(email);
        if (!password) throw SendFailure("nie mozna odczytac zapisanego hasla SMTP (" + _path(setting::PASSWORD) + ")");
        s.password = std::move(*password);
    }
    // Only an absent sender falls back to the user name.
    if (auto from = _text_setting(email, setting::FROM)) s.from = *from;
    else s.from = s.username;
    s.from_name = _text_setting(email, setting::FROM_NAME).value_or(std::string(setting::FROM_NAME.fallback_text));

    if (const json* to = jmember(email, setting::TO.key()); to && !to->is_null()) {
        if (!to->is_array()) throw SendFailure("config.json: " + _path(setting::TO) + " nie jest lista adresow");
        for (const json& a : *to) {
            if (!a.is_string())
                throw SendFailure("config.json: " + _path(setting::TO) + " zawiera wartosc, ktora nie jest tekstem");
            s.to.push_back(a.get<std::string>());
        }
    }
    if (s.to.empty()) throw NoRecipients("brak adresatow (" + _path(setting::TO) + ")");
    if (auto problem = mail_address_problem(s.from)) throw SendFailure(*problem + " (" + _path(setting::FROM) + ")");
    for (const std::string& a : s.to)
        if (auto problem = mail_address_problem(a)) throw SendFailure(*problem + " (" + _path(setting::TO) + ")");
    return s;
}

SendOutcome deliver_email(const json& config, const std::string& subject, const std::string& plain,
                          const std::string& html, std::chrono::milliseconds step_timeout) {
    try {
        if (!email_enabled(config)) {
            log_info("E-mail wylaczony w config – pomijam wysylke.");
            return {SendStatus::NotSent, ""};
        }
        const SmtpSettings s = smtp_settings(config);
        MailContent content{s.from, s.from_name, s.to, subject, plain, html};
        const std::string message = compose_message(content, platform::rfc5322_date_now(),
                                                    new_message_id(platform::host_name()), new_mime_boundary());
        _deliver(s, message, step_timeout);
        log_info("E-mail wyslany do: %s", s.to);
        return {SendStatus::Accepted, ""};
    } catch (const NoRecipients& e) {
        return {SendStatus::NotSent, _shown(e.what())};
    } catch (const SendFailure& e) {
        return {e.permanent ? SendStatus::Permanent : SendStatus::Transient, _shown(e.what())};
    } catch (const std::exception& e) {
        return {SendStatus::Transient, _shown(e.what())};
    }
}

bool send_email_with_timeout(const json& config, const std::string& subject, const std::string& plain,
                             const std::string& html, std::chrono::milliseconds step_timeout) {
    const SendOutcome outcome = deliver_email(config, subject, plain, html, step_timeout);
    if (!outcome.error.empty()) log_error("Blad wysylki e-mail: %s", outcome.error);
    return outcome.accepted();
}

bool send_email(const json& config, const std::string& subject, const std::string& plain, const std::string& html) {
    return send_email_with_timeout(config, subject, plain, html, SMTP_STEP_TIMEOUT);
}

}  // namespace kelvane::email
