// The JSON reader on any bytes, and the writer on whatever it accepts: every
// form written must read back to the same document and write the same text.
#include "core/json_text.hpp"
#include "core/text.hpp"

#include <cstdint>
#include <cstdlib>

using namespace kelvane;

namespace {

void check_round_trip(const json& doc) {
    for (const JsonStyle style : {JsonStyle::OneLine, JsonStyle::Indent, JsonStyle::IndentAscii}) {
        const std::string text = json_dump(doc, style);
        const json again = json_parse(text);  // throws (a crash here) when the writer wrote bad JSON
        if (json_dump(again, style) != text) std::abort();
    }
    (void)value_text(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto doc = json_try_parse(bytes)) check_round_trip(*doc);
    // The member filter reads outside answers after their text is repaired.
    try {
        const json kept = json_parse_members(utf8_sanitize(bytes), {"model_name", "a", "devices"});
        check_round_trip(kept);
    } catch (const JsonError&) {
    }
    return 0;
}
