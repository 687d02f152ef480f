// The message as composed, parsed back by an independent parser (Python's
// e-mail package) and checked line by line on the wire form.
#include "email/mime.hpp"

#include "tools/email_harness.hpp"

#include <gtest/gtest.h>

using namespace kelvane;
using namespace kelvane::email;

namespace {

// Fixed date, message id and boundary keep compose_message's output fully determined by the
// content.
const std::string DATE = "Fri, 31 Jan 2025 14:05:09 +0100";
const std::string MSGID = "<1.abc@host>";
const std::string BOUNDARY = "=_kelvane_0123456789abcdef";

// Every line ends with CRLF, carries no lone CR or LF and stays within 78.
void expect_wire_form(const std::string& message) {
    // An ASSERT here only returns from this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(ends_with(message, "\r\n"));
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = message.substr(start, end - start);
        // The split is on CRLF, so any CR or LF left inside a line was a lone one.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        // The limit counts the line without its CRLF.
        EXPECT_LE(line.size(), 78u) << line;
        start = end + 2;
    }
}

// The names of the parsed headers in order, taken from the first element of each header entry.
json header_names(const json& parsed) {
    json names = json::array();
    for (const auto& h : parsed["headers"]) names.push_back(h[0]);
    return names;
}

}  // namespace

TEST(Mime, AlertWithBothPartsParsesBackExactly) {
    MailContent c;
    c.from_address = "monitor@example.test";
    // A non-ASCII display name, so the From header needs encoded words.
    c.from_name = "Serwer Zażółć gęślą jaźń °";
    c.to = {"admin@example.test", "ops@example.test"};
    c.subject = "host-1: Wysoka temperatura: 61°C; Realokowane sektory; Zdrowie dysku spadlo do 80% "
                "— zażółć gęślą jaźń ZAŻÓŁĆ GĘŚLĄ JAŹŃ";
    c.plain = "Raport SMART\nTemperatura: 61°C\n\n• dysk 1\n";
    c.html = "<html><body><h1>Raport — 61°C</h1><p>zażółć</p></body></html>";
    const std::string message = compose_message(c, DATE, MSGID, BOUNDARY);
    expect_wire_form(message);

    const json p = test::parse_message_text(message);
    // An empty defect list means the parser found nothing malformed in the message.
    EXPECT_EQ(p["defects"], json::array());
    EXPECT_EQ(p["content_type"], "multipart/alternative");
    EXPECT_EQ(p["subject"], c.subject);
    EXPECT_EQ(p["from"], json::array({{{"display_name", c.from_name}, {"addr_spec", c.from_address}}}));
    EXPECT_EQ(p["to"], json::array({{{"display_name", ""}, {"addr_spec", "admin@example.test"}},
                                    {{"display_name", ""}, {"addr_spec", "ops@example.test"}}}));
    EXPECT_EQ(p["date"], DATE);
    EXPECT_EQ(p["message_id"], MSGID);
    ASSERT_EQ(p["parts"].size(), 2u);
    EXPECT_EQ(p["parts"][0]["content_type"], "text/plain");
    EXPECT_EQ(p["parts"][1]["content_type"], "text/html");
    // Both parts are expected as UTF-8 in base64, whatever their text.
    for (const auto& part : p["parts"]) {
        EXPECT_EQ(part["charset"], "utf-8");
        EXPECT_EQ(part["transfer_encoding"], "base64");
    }
    EXPECT_EQ(p["parts"][0]["content"], c.plain);
    EXPECT_EQ(p["parts"][1]["content"], c.html);
    // Non-ASCII header text travels only as encoded words.
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    for (const char ch : head) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u);
}

TEST(Mime, WithoutHtmlStillMultipartWithOnePlainPart) {
    // Aggregate order: from address, display name, recipients, subject, plain text, HTML; the
    // empty HTML leaves a single part.
    MailContent c{"a@example.test", "", {"b@example.test"}, "host: test powiadomienia", "Tekst.", ""};
    const std::string message = compose_message(c, DATE, MSGID, BOUNDARY);
    expect_wire_form(message);
    const json p = test::parse_message_text(message);
    EXPECT_EQ(p["defects"], json::array());
    EXPECT_EQ(p["content_type"], "multipart/alternative");
    ASSERT_EQ(p["parts"].size(), 1u);
    EXPECT_EQ(p["parts"][0]["content_type"], "text/plain");
    EXPECT_EQ(p["parts"][0]["content"], "Tekst.");
    // An empty display name gives the bare address.
    EXPECT_EQ(message.find("From: a@example.test\r\n"), 0u);
}

TEST(Mime, LineBreaksInHeaderTextsNeverStartAHeader) {
    MailContent c;
    c.from_address = "a@example.test";
    c.from_name = "QOR\r\nBcc: evil@example.test";
    c.to = {"b@example.test"};
    c.subject = "Alarm\r\nBcc: evil@example.test\n\nDATA";
    c.plain = "x";
    const std::string message = compose_message(c, DATE, MSGID, BOUNDARY);
    expect_wire_form(message);
    const json p = test::parse_message_text(message);
    // Exactly these seven headers and no Bcc, so no injected line became a header of its own.
    EXPECT_EQ(header_names(p), json::array({"From", "To", "Subject", "Date", "Message-ID", "MIME-Version",
                                            "Content-Type"}));
    // Each run of CR and LF becomes one space: "Alarm\r\nBcc: …\n\nDATA" reads back as "Alarm Bcc:
    // … DATA".
    EXPECT_EQ(p["subject"], "Alarm Bcc: evil@example.test DATA");
    EXPECT_EQ(p["from"][0]["display_name"], "QOR Bcc: evil@example.test");
    EXPECT_EQ(p["from"][0]["addr_spec"], "a@example.test");
}

TEST(Mime, HeaderTextsOfEveryShapeRoundTrip) {
    const std::string long_ascii =
        "host-with-a-long-name: Realokowane sektory; Oczekujace sektory; Wysoka temperatura: 70 (+4) and "
        "some more words to fold the line twice over the limit of the header line length";
    // Each subject exercises one path: empty, folding plain words, a word longer than a line, text
    // that only looks like an encoded word and must come back literally, non-ASCII, multibyte
    // splits and a tab.
    const std::vector<std::string> subjects = {
        "",
        "dyski OK",
        long_ascii,
        std::string(120, 'x'),                       // one word too long to fold
        "Pole =?utf-8?q?nie-kodowane?= w tekscie",  // looks like an encoded word
        "Wysoka temperatura: 60°C",
        std::string(40, 'x') + "ż" + std::string(40, 'y') + "€𝄞",  // splits between characters only
        "zażółć\tgęślą",
    };
    for (const std::string& subject : subjects) {
        MailContent c{"a@example.test", "QOR", {"b@example.test"}, subject, "x", ""};
        const std::string message = compose_message(c, DATE, MSGID, BOUNDARY);
        expect_wire_form(message);
        const json p = test::parse_message_text(message);
        EXPECT_EQ(p["defects"], json::array()) << subject;
        // The round trip must give back the exact subject, including the empty one and the tab.
        EXPECT_EQ(p["subject"], subject) << subject;
    }
}

TEST(Mime, DisplayNamesAreQuotedOrEncodedAsTheyNeed) {
    struct Case {
        std::string name;
        // An expected header is given only where the exact form is fixed; the others are checked
        // by parsing back alone.
        std::string header;  // empty: only the round trip is checked
    };
    const std::vector<Case> cases = {
        {"QOR", "QOR <a@example.test>"},
        {"", "a@example.test"},
        {"Smith, John", "\"Smith, John\" <a@example.test>"},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\" <a@example.test>"},
        {"Monitor dysków", ""},
        {"Kelvane disk monitor on the build server in the second rack of the basement room", ""},
    };
    for (const Case& k : cases) {
        const std::string mailbox = format_mailbox(k.name, "a@example.test", 6);
        // Only cases with an expected header compare the exact form.
        if (!k.header.empty()) {
            EXPECT_EQ(mailbox, k.header);
        }
        MailContent c{"a@example.test", k.name, {"b@example.test"}, "s", "x", ""};
        const std::string message = compose_message(c, DATE, MSGID, BOUNDARY);
        expect_wire_form(message);
        const json p = test::parse_message_text(message);
        EXPECT_EQ(p["defects"], json::array()) << k.name;
        // Every name, quoted or encoded, must parse back to the exact display name.
        EXPECT_EQ(p["from"][0]["display_name"], k.name);
        EXPECT_EQ(p["from"][0]["addr_spec"], "a@example.test");
    }
}

TEST(Mime, LongDisplayNameIsSplitIntoEncodedWordsThatDecodeWhole) {
    // Longer than one encoded word can carry; a decoder that follows RFC 2047
    // joins the words without the blanks between them.
    const std::string name = "Serwer monitorujący dyski w serwerowni na drugim piętrze — zażółć gęślą jaźń";
    MailContent c{"a@example.test", name, {"b@example.test"}, "s", "x", ""};
    const std::string message = compose_message(c, DATE, MSGID, BOUNDARY);
    expect_wire_form(message);
    const json p = test::parse_message_text(message);
    EXPECT_EQ(p["defects"], json::array());
    // The decoded From must equal the whole name followed by the address, so no blank was left
    // between the joined words.
    EXPECT_EQ(p["from_decoded"], name + " <a@example.test>");
    EXPECT_EQ(p["from"][0]["addr_spec"], "a@example.test");
}

TEST(Mime, ManyRecipientsFoldTheToHeader) {
    MailContent c{"a@example.test", "QOR", {}, "s", "x", ""};
    // Twelve addresses of about thirty characters each cannot fit on one 78-character line, so the
    // To header has to fold.
    for (int i = 0; i < 12; ++i) c.to.push_back("recipient-number-" + std::to_string(i) + "@example.test");
    const std::string message = compose_message(c, DATE, MSGID, BOUNDARY);
    expect_wire_form(message);
    const json p = test::parse_message_text(message);
    ASSERT_EQ(p["to"].size(), c.to.size());
    // The recipients must come back in the order they were given.
    for (std::size_t i = 0; i < c.to.size(); ++i) EXPECT_EQ(p["to"][i]["addr_spec"], c.to[i]);
}

TEST(Mime, AddressesThatWouldBreakAHeaderOrCommandAreRefused) {
    // The empty address and non-ASCII local and domain parts are accepted.
    for (const char* ok : {"a@example.test", "", "użytkownik@przykład.test", "first.last+tag@example.test"})
        EXPECT_EQ(mail_address_problem(ok), std::nullopt) << ok;
    // Refused: CRLF with an SMTP command, a lone LF, a trailing CR, an embedded NUL (the length 16
    // keeps the NUL in the string), a tab, a closing '>' followed by extra text, and an opening
    // '<'.
    for (const std::string& bad : {std::string("a@example.test\r\nRCPT TO:<evil@example.test>"),
                                  std::string("a@example.test\nBcc: evil"), std::string("a@example.test\r"),
                                  std::string("a\0b@example.test", 16), std::string("a\t@example.test"),
                                  std::string("a@example.test> NOTIFY=NEVER"), std::string("<a@example.test")})
        EXPECT_NE(mail_address_problem(bad), std::nullopt) << bad;
}

TEST(Mime, Base64FollowsTheStandardVectorsAndLineLength) {
    EXPECT_EQ(base64_lines(""), "");
    EXPECT_EQ(base64_lines("f"), "Zg==\r\n");
    EXPECT_EQ(base64_lines("fo"), "Zm8=\r\n");
    EXPECT_EQ(base64_lines("foo"), "Zm9v\r\n");
    EXPECT_EQ(base64_lines("foobar"), "Zm9vYmFy\r\n");
    // 57 bytes give 57 / 3 × 4 = 76 characters, one full line plus CRLF.
    EXPECT_EQ(base64_lines(std::string(57, 'a')).size(), 76u + 2u);  // 57 bytes fill one line
    // 58 bytes give a full 76-character line, then the last byte as 4 padded characters on a
    // second line.
    const std::string two = base64_lines(std::string(58, 'a'));
    EXPECT_EQ(two.find("\r\n"), 76u);
    EXPECT_EQ(two.size(), 76u + 2u + 4u + 2u);
}

TEST(Mime, FreshBoundariesAndMessageIds) {
    EXPECT_NE(new_mime_boundary(), new_mime_boundary());
    // CR, LF and angle brackets are dropped from the host, so "host\r\nname<>" ends as
    // "@hostname>".
    const std::string id = new_message_id("host\r\nname<>");
    EXPECT_TRUE(starts_with(id, "<"));
    EXPECT_TRUE(ends_with(id, "@hostname>")) << id;
    // Two ids for the same host still differ.
    EXPECT_NE(id, new_message_id("hostname"));
    // An empty host falls back to localhost.
    EXPECT_TRUE(ends_with(new_message_id(""), "@localhost>"));
}
