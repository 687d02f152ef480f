/*
 * Builds the wire form of an alert e-mail: base64 bodies, header values folded at blanks or turned
 * into UTF-8 encoded words, mailbox and address-list headers, and random boundaries and
 * Message-IDs. compose_message drives the rest. It passes each header's label width as the
 * starting column so that folding and word splitting keep lines within 76 characters. Header text
 * first goes through _one_line, which joins line breaks and applies utf8_sanitize. Bodies are
 * sanitized and base64-encoded in 76-character lines.
 */
#include "email/mime.hpp"

#include "core/text.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

namespace kelvane::email {

namespace {

// Lines are kept to 76 characters, inside the 78 that RFC 5322 asks for.
constexpr std::size_t MAX_LINE = 76;
constexpr std::string_view WORD_OPEN = "=?utf-8?b?";
constexpr std::string_view WORD_CLOSE = "?=";

// Each three bytes form a 24-bit value split into four 6-bit indexes, and a trailing one or two
// bytes are padded with '='. For example, "M" (0x4D) gives v=0x4D0000, indexes 19 and 16, and so
// "TQ==".
std::string _base64(std::string_view data) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact output size is ceil(n/3)*4.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (const std::size_t rest = data.size() - i) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += rest == 2 ? alphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// A header carries one logical line: every run of CR and LF becomes a blank.
std::string _one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            while (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n')) ++i;
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return utf8_sanitize(out);
}

// Printable ASCII that no decoder would take for an encoded word.
bool _plain_ascii(std::string_view text) {
    // Bytes of 0x80 and above fail whichever way char is signed: they are negative below 0x20, or
    // else above 0x7E.
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    // A literal "=?" could be decoded as the start of an encoded word, so such text is encoded
    // instead.
    return text.find("=?") == std::string_view::npos;
}

// RFC 5322 atext plus the blank; a name made only of these may stand unquoted.
bool _atext_or_blank(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// UTF-8 encoded words, split between characters so each stays within the
// line; `col` is where the first one starts and ends where the last one ends.
std::string _encoded_words(std::string_view text, std::size_t& col) {
    std::string out;
    std::size_t start = 0;
    bool first = true;
    do {
        if (!first) {
            out += "\r\n ";
            col = 1;
        }
        // The 12 is the length of "=?utf-8?b?" plus "?=". For example, from column 9 (after
        // "Subject: "), room is 55 and cap is 39 bytes, which gives 52 base64 characters and a
        // word that ends at column 73.
        const std::size_t room = MAX_LINE > col + 12 ? MAX_LINE - col - 12 : 0;
        std::size_t cap = room / 4 * 3;
        // A UTF-8 character can take four bytes, so near the line end a word may pass the limit
        // rather than hold nothing.
        if (cap < 4) cap = 4;  // at least one whole character per word
        std::size_t end = std::min(text.size(), start + cap);
        while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        if (end == start) {  // cannot happen with cap >= 4, but never loop
            end = start + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        }
        const std::string word = std::string(WORD_OPEN) + _base64(text.substr(start, end - start)) + std::string(WORD_CLOSE);
        out += word;
        col += word.size();
        start = end;
        first = false;
    } while (start < text.size());
    return out;
}

// Folds printable ASCII at blanks; nullopt when a word is too long to fit.
std::optional<std::string> _folded(std::string_view text, std::size_t col) {
    std::string out;
    std::size_t i = 0;
    // The loop runs while the rest does not fit on the current line.
    while (col + (text.size() - i) > MAX_LINE) {
        const std::size_t limit = i + (MAX_LINE > col ? MAX_LINE - col : 0);
        std::size_t brk = std::string_view::npos;
        // The search runs backwards from the last column that fits. Stopping before i keeps the
        // blank that opened this line from being picked again, which would make no progress.
        for (std::size_t j = std::min(limit, text.size() - 1); j > i; --j) {
            if (text[j] == ' ') {
                brk = j;
                break;
            }
        }
        // The caller then falls back to encoded words.
        if (brk == std::string_view::npos) return std::nullopt;
        out.append(text.substr(i, brk - i));
        out += "\r\n";  // the blank at brk opens the continuation line
        // Column 0 is right because the blank at brk is still counted as part of the remaining
        // text.
        col = 0;
        i = brk;
    }
    out.append(text.substr(i));
    return out;
}

std::string _address_list(const std::vector<std::string>& addresses, std::size_t col) {
    std::string out;
    for (std::size_t k = 0; k < addresses.size(); ++k) {
        const std::string& a = addresses[k];
        if (k > 0) {
            out += ',';
            ++col;
            // When the next address would pass the limit, the line breaks after the comma, and the
            // blank added below starts the continuation line.
            if (col + 1 + a.size() > MAX_LINE) {
                out += "\r\n";
                col = 0;
            }
            out += ' ';
            ++col;
        }
        out += a;
        col += a.size();
    }
    return out;
}

std::string _random_hex(std::size_t digits) {
    // There is one generator per thread, seeded once from random_device mixed with the steady
    // clock.
    thread_local std::mt19937_64 rng{std::random_device{}() ^
                                     static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < digits; ++i) out += hex[rng() & 15];
    return out;
}

}  // namespace

std::optional<std::string> mail_address_problem(std::string_view address) {
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        // A CR or LF could inject extra header lines or SMTP commands, and angle brackets would
        // break the "<address>" form. The returned text is meant for the log.
        if (u < 0x20 || u == 0x7F) return "niedozwolony znak sterujacy w adresie e-mail";
        if (c == '<' || c == '>') return "niedozwolony znak < lub > w adresie e-mail";
    }
    return std::nullopt;
}

std::string base64_lines(std::string_view data) {
    const std::string b64 = _base64(data);
    std::string out;
    out.reserve(b64.size() + b64.size() / MAX_LINE * 2 + 2);
    for (std::size_t i = 0; i < b64.size(); i += MAX_LINE) {
        // An append past the end is clamped, so the last line may be shorter than 76.
        out.append(b64, i, MAX_LINE);
        out += "\r\n";
    }
    return out;
}

std::string encode_header_text(std::string_view text, std::size_t used) {
    const std::string line = _one_line(text);
    // Plain ASCII is folded when possible; a word too long for one line, or any other text,
    // becomes encoded words.
    if (_plain_ascii(line)) {
        if (auto folded = _folded(line, used)) return *folded;
    }
    if (line.empty()) return line;
    return _encoded_words(line, used);
}

std::string format_mailbox(std::string_view name, std::string_view address, std::size_t used) {
    if (name.empty()) return std::string(address);
    const std::string clean = _one_line(name);
    const std::string angle = "<" + std::string(address) + ">";
    if (_plain_ascii(clean)) {
        std::string phrase;
        bool atoms = true;
        for (const char c : clean) atoms = atoms && _atext_or_blank(c);
        // A name that is empty or only blanks after trimming gets quoted, as does one with other
        // characters. For example, Ops "A" becomes "Ops \"A\"".
        if (atoms && !trim(clean).empty()) {
            phrase = clean;
        } else {
            phrase = "\"";
            for (const char c : clean) {
                if (c == '\\' || c == '"') phrase += '\\';
                phrase += c;
            }
            phrase += '"';
        }
        if (auto folded = _folded(phrase + " " + angle, used)) return *folded;
    }
    std::size_t col = used;
    std::string out = _encoded_words(clean, col);
    // The angle-bracket address moves to a continuation line when it would not fit after the last
    // word.
    out += col + 1 + angle.size() > MAX_LINE ? "\r\n " : " ";
    return out + angle;
}

std::string compose_message(const MailContent& content, const std::string& date, const std::string& message_id,
                            const std::string& boundary) {
    std::string m;
    // The used widths 6, 4 and 9 are the lengths of "From: ", "To: " and "Subject: ".
    m += "From: " + format_mailbox(content.from_name, content.from_address, 6) + "\r\n";
    m += "To: " + _address_list(content.to, 4) + "\r\n";
    m += "Subject: " + encode_header_text(content.subject, 9) + "\r\n";
    m += "Date: " + date + "\r\n";
    m += "Message-ID: " + message_id + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n";
    m += "\r\n";
    auto part = [&](const char* type, const std::string& body) {
        m += "--" + boundary + "\r\n";
        m += std::string("Content-Type: ") + type + "; charset=\"utf-8\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "\r\n";
        // Base64 lets the bodies carry any bytes and any line length.
        m += base64_lines(utf8_sanitize(body));
    };
    part("text/plain", content.plain);
    if (!content.html.empty()) part("text/html", content.html);
    // The closing delimiter ends the multipart body.
    m += "--" + boundary + "--\r\n";
    return m;
}

std::string new_mime_boundary() { return "=_kelvane_" + _random_hex(32); }

std::string new_message_id(std::string_view host) {
    std::string domain;
    // Only letters, digits, dots and hyphens are kept, so the host cannot break the header; if
    // nothing remains, localhost is used.
    for (const char c : host)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')
            domain += c;
    if (domain.empty()) domain = "localhost";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The local part is milliseconds since the epoch plus 16 random hex digits.
    return "<" + std::to_string(ms) + "." + _random_hex(16) + "@" + domain + ">";
}

}  // namespace kelvane::email
