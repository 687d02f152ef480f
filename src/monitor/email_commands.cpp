// The two test commands of the e-mail settings: test-email (from the
// settings window, logged) and testmail (by hand, with both SMART reports).
#include "core/config.hpp"
#include "core/log.hpp"
#include "core/platform.hpp"
#include "smart/aggregate.hpp"
#include "monitor/commands.hpp"
#include "email/email.hpp"
#include "smart/smart_report.hpp"
#include "smart/smartctl.hpp"

#include <cstdio>
#include <string>

namespace kelvane::monitor {

// Sets up logging first, so a failed send leaves its details in the log that the printed message
// points to.
int run_test_email_command() {
    setup_logging();
    const json config = load_config();
    const std::string host = platform::host_name();
    const bool sent = email::send_email(config, host + ": test powiadomienia",
                                 "To jest testowa wiadomosc z " + host + " (" + platform::local_time_text() + ").");
    std::fputs(sent ? "OK\n" : "BLAD wysylki – sprawdz log.\n", stdout);
    std::fflush(stdout);
    // Returns 0 whether or not the send worked; the result is only in the printed line.
    return 0;
}

int run_testmail_command() {
    const json config = load_config_if_exists();
    const smart::SmartctlPass pass;  // both reports from one set of answers
    const std::string host = platform::host_name();
    const std::string plain = "To jest testowa wiadomosc z Kelvane.\n"
                              "Jesli ja widzisz - powiadomienia mailowe dzialaja.\n"
                              "\n" +
                              smart::build_smart_report_text(&config);
    // Unlike test-email, this message carries both SMART reports.
    std::string html = smart::build_smart_report_html(&config);
    // The trend charts go only into the HTML part, built from the records that build_smart_data
    // returns.
    if (smart::report_plots_on(config)) html += smart::report_plots_block(config, smart::build_smart_data(config));
    const bool sent = email::send_email(config, host + ": TEST powiadomienia Kelvane", plain, html);
    std::fputs(sent ? "Mail wyslany OK\n" : "Blad wysylki - sprawdz config/log\n", stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace kelvane::monitor
