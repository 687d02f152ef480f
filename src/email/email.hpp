// E-mail delivery over SMTP (libcurl): the settings of the configuration's
// email section, the message, the exchange with the server and its log lines.
#pragma once

#include "core/json_doc.hpp"
#include "core/settings_table.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::email {

// The time limit of the network steps: every server reply and every stall
// of the message data. libcurl counts the whole opening (connection, TLS,
// greeting, EHLO, STARTTLS, AUTH) as one connect phase under the same limit.
inline constexpr std::chrono::milliseconds SMTP_STEP_TIMEOUT{30000};

// What one send needs, read from the email section with its fallbacks.
struct SmtpSettings {
    std::string host;
    long port = setting::SMTP_PORT.fallback;
    bool use_ssl = setting::USE_SSL.fallback != 0;  // implicit TLS
    bool use_tls = setting::USE_TLS.fallback != 0;  // STARTTLS, required once asked for
    std::string username;   // empty: no login
    std::string password;
    std::string from;
    std::string from_name;  // empty: the bare address
    std::vector<std::string> to;
};

// The email section is switched on (absent counts as off).
bool email_enabled(const json& config);

// Throws std::runtime_error with a message fit for the log (never holding
// the password) when a setting cannot be used: no host, a port that is not a
// whole number between 1 and 65535, a password that cannot be unprotected,
// no recipients, an address with a line break in it.
SmtpSettings smtp_settings(const json& config);

// Where the TLS client's trust comes from. On Windows it is the system's
// store (Schannel), whose revocation check is kept but lets a send through
// when no revocation server answers (machines without a way out to the
// CRL/OCSP servers); the service ignores the OpenSSL variable SSL_CERT_FILE
// of the machine's environment, which would replace that store. Elsewhere
// SSL_CERT_FILE and SSL_CERT_DIR choose another trust store when set.
struct TlsTrust {
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_dir;
    bool revoke_best_effort = false;
};
TlsTrust tls_trust(bool windows, bool service, const std::optional<std::string>& cert_file,
                   const std::optional<std::string>& cert_dir);

// What became of one message. `NotSent`: e-mail is switched off or has no
// recipient, so there is nobody to deliver to. A permanent failure is one a
// retry soon would meet again: a 5xx refusal, a refused login or
// certificate, a setting that cannot be used.
enum class SendStatus { Accepted, NotSent, Transient, Permanent };
struct SendOutcome {
    SendStatus status = SendStatus::Transient;
    std::string error;  // the failure's text as the log shows it; empty when accepted
    bool accepted() const { return status == SendStatus::Accepted; }
};

// Sends one message and says what became of it. Logs the sent line and the
// switched-off line, but not a failure: the caller decides how often that is
// worth a line. Never throws for a delivery problem (a stop request still
// propagates as platform::StopRequested).
SendOutcome deliver_email(const json& config, const std::string& subject, const std::string& plain,
                          const std::string& html, std::chrono::milliseconds step_timeout = SMTP_STEP_TIMEOUT);

// Sends one message; true when the server accepted it for at least one
// recipient. Logs the outcome and never throws for a delivery problem (a
// stop request of the service still propagates as platform::StopRequested).
bool send_email(const json& config, const std::string& subject, const std::string& plain,
                const std::string& html = "");

// As send_email with a chosen time limit per network step (tests).
bool send_email_with_timeout(const json& config, const std::string& subject, const std::string& plain,
                             const std::string& html, std::chrono::milliseconds step_timeout);

}  // namespace kelvane::email
