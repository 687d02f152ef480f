#include "setup_email/smtp_guess.hpp"

#include "core/config.hpp"
#include "core/text.hpp"

#include <array>

namespace kelvane::setup_email {

namespace {

struct GuessRow {
    std::array<std::string_view, 3> markers;  // unused places stay empty
    std::string_view host;
    int port;
};

// The providers' published SMTP submission hosts: Gmail, Outlook.com /
// Office 365 (hotmail, live), WP, O2, Interia, Onet and Yahoo. Port 465 is
// implicit TLS, 587 STARTTLS.
constexpr std::string_view _gmail_host = DEFAULT_SMTP_HOST;
const GuessRow _guess_table[] = {
    {{"gmail", "googlemail"}, _gmail_host, 587},
    {{"outlook", "hotmail", "live."}, "smtp-mail.outlook.com", 587},
    {{"wp.pl"}, "smtp.wp.pl", 465},
    {{"o2.pl"}, "poczta.o2.pl", 465},
    {{"interia"}, "poczta.interia.pl", 587},
    {{"onet"}, "smtp.poczta.onet.pl", 465},
    {{"yahoo"}, "smtp.mail.yahoo.com", 587},
};

}  // namespace

SmtpServer guess_smtp(std::string_view address) {
    const std::string a = lower(address);
    for (const GuessRow& row : _guess_table)
        for (std::string_view marker : row.markers)
            if (!marker.empty() && contains(a, marker)) return {std::string(row.host), row.port};
    return {std::string(_gmail_host), 587};
}

}  // namespace kelvane::setup_email
