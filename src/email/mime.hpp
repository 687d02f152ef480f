// The alert e-mail as it goes on the wire: a multipart/alternative message
// with base64 UTF-8 parts and headers that stay on safe, short lines.
// Pure text building; the caller supplies the date, the Message-ID and the
// boundary so tests get the exact bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::email {

struct MailContent {
    std::string from_address;
    std::string from_name;          // empty: the bare address
    std::vector<std::string> to;
    std::string subject;
    std::string plain;
    std::string html;               // empty: no HTML part
};

// Why an address cannot be used in a header or an SMTP command (a control
// character such as CR or LF, or an angle bracket), or nullopt when it can.
std::optional<std::string> mail_address_problem(std::string_view address);

// RFC 4648 base64 in lines of 76 characters, each ended by CRLF.
std::string base64_lines(std::string_view data);

// The value of an unstructured header (Subject) that starts after `used`
// characters of its line: printable ASCII stays as it is (folded at blanks),
// anything else becomes UTF-8 encoded words, none of them past column 76.
// Line breaks in the text become blanks: a header is one logical line.
std::string encode_header_text(std::string_view text, std::size_t used);

// "Name <address>", the display name quoted or encoded as it needs; the
// bare address when the name is empty.
std::string format_mailbox(std::string_view name, std::string_view address, std::size_t used);

// The whole message with CRLF line ends. The addresses must have passed
// mail_address_problem.
std::string compose_message(const MailContent& content, const std::string& date, const std::string& message_id,
                            const std::string& boundary);

// A fresh boundary and Message-ID ("<...@host>").
std::string new_mime_boundary();
std::string new_message_id(std::string_view host);

}  // namespace kelvane::email
