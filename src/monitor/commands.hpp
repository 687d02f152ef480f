// The monitor program's commands; main.cpp picks one by the first argument.
// Each returns the exit status.
#pragma once

#include <string_view>

namespace kelvane::monitor {

// The Windows service's name (the systemd unit is disk-monitor).
inline constexpr std::string_view SVCNAME = "Kelvane";

int run_service();             // service, no argument, any unknown word
int run_once_command();        // once
int run_diag_command();        // diag
int run_test_email_command();  // test-email
int run_testmail_command();    // testmail
int run_smartdump_command();   // smartdump
int run_report_command();      // raport, report

}  // namespace kelvane::monitor
