// The monitor program's commands; main.cpp picks one by the first argument.
// Each returns the exit status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
int run_history_command(const std::vector<std::string>& args);  // history [disk] [--json]

}  // namespace kelvane::monitor
