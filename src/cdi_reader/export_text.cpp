// Turns the bytes of a DiskInfo.txt into UTF-8 lines. CrystalDiskInfo writes
// its export in whatever the machine uses, so the encodings are tried from
// the strictest to the one that accepts everything.
#include "cdi_reader/cdi.hpp"

#include "core/text.hpp"

#include <array>
#include <optional>

namespace kelvane::cdi {

namespace {

#include "cdi_reader/sjis_table.inc"

// Windows code page 1250, bytes 0x80-0xFF; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 128> CP1250 = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

std::optional<std::string> decode_cp1250(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
            continue;
        }
        const char16_t cp = CP1250[b - 0x80];
        if (cp == 0) return std::nullopt;
        out += utf8_encode(cp);
    }
    return out;
}

// Single bytes: ASCII and the half-width katakana 0xA1-0xDF; two bytes: a
// lead byte and a trail byte that together name a JIS X 0208 character.
std::optional<std::string> decode_shift_jis(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(bytes[i]);
            continue;
        }
        if (b >= 0xA1 && b <= 0xDF) {
            out += utf8_encode(static_cast<char32_t>(0xFEC0 + b));
            continue;
        }
        int lead;
        if (b >= 0x81 && b <= 0x9F) lead = b - 0x81;
        else if (b >= 0xE0 && b <= 0xEA) lead = b - 0xE0 + 0x1F;
        else return std::nullopt;
        if (i + 1 >= bytes.size()) return std::nullopt;
        const auto t = static_cast<unsigned char>(bytes[i + 1]);
        if (t < 0x40 || t > 0xFC) return std::nullopt;
        const char16_t cp = SJIS_TABLE[lead][t - 0x40];
        if (cp == 0) return std::nullopt;
        out += utf8_encode(cp);
        ++i;
    }
    return out;
}

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) out += utf8_encode(static_cast<char32_t>(static_cast<unsigned char>(ch)));
    return out;
}

// Length of an incomplete but so far valid UTF-8 sequence at the very end.
size_t incomplete_utf8_tail(std::string_view s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto lead = static_cast<unsigned char>(s[s.size() - back]);
        if ((lead & 0xC0) == 0x80) continue;  // continuation byte: look further back
        size_t need;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) need = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 3;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 4;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return 0;
        }
        if (back >= need) return 0;
        if (back >= 2) {
            const auto second = static_cast<unsigned char>(s[s.size() - back + 1]);
            if (second < lo || second > hi) return 0;
        }
        return back;
    }
    return 0;
}

}  // namespace

DecodedExport decode_export(std::string_view bytes) {
    std::string_view body = bytes;
    if (starts_with(body, "\xEF\xBB\xBF")) body.remove_prefix(3);
    if (is_valid_utf8(body)) return {std::string(body), ExportEncoding::Utf8};
    // An export caught while CrystalDiskInfo was still writing it may end in
    // the middle of a character; reading all of it in another encoding would
    // garble every name, so only the cut character is dropped.
    if (const size_t tail = incomplete_utf8_tail(body); tail && is_valid_utf8(body.substr(0, body.size() - tail)))
        return {std::string(body.substr(0, body.size() - tail)), ExportEncoding::Utf8};
    if (auto text = decode_cp1250(bytes)) return {std::move(*text), ExportEncoding::Cp1250};
    if (auto text = decode_shift_jis(bytes)) return {std::move(*text), ExportEncoding::ShiftJis};
    return {decode_latin1(bytes), ExportEncoding::Latin1};
}

std::vector<std::string> split_export_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0, i = 0;
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char c = at(i);
        size_t sep = 0;
        if (c == '\n' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E) sep = 1;
        else if (c == '\r') sep = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        else if (c == 0xC2 && i + 1 < text.size() && at(i + 1) == 0x85) sep = 2;                  // NEL
        else if (c == 0xE2 && i + 2 < text.size() && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9))
            sep = 3;                                                                               // U+2028, U+2029
        if (sep == 0) {
            ++i;
            continue;
        }
        lines.emplace_back(text.substr(start, i - start));
        i += sep;
        start = i;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace kelvane::cdi
