// The SMTP server guessed from an e-mail address.
#pragma once

#include <string>
#include <string_view>

namespace kelvane::setup_email {

struct SmtpServer {
    std::string host;
    int port = 0;
};

// The address is lower-cased and searched for each marker of the table
// anywhere (the local part counts too); the first matching row wins, and
// Gmail is the answer when none matches.
SmtpServer guess_smtp(std::string_view address);

}  // namespace kelvane::setup_email
