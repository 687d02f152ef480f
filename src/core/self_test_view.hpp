// How a disk record's self-test members read for people, the same in the
// details windows and the SMART reports. Plain ASCII Polish, as the other
// texts of those places.
#pragma once

#include "core/json_doc.hpp"

#include <optional>
#include <string>

namespace kelvane {

// "krotki", "dlugi", "transportowy", "selektywny", "producenta" for
// smartctl's ATA and NVMe test names; any other name as it is, "?" for none.
std::string self_test_type_text(const std::string& type);

enum class SelfTestShown { Passed, Failed, None, Unavailable };

struct SelfTestLine {
    SelfTestShown kind = SelfTestShown::None;
    // "krotki, przy 1234 h pracy, OK",
    // "dlugi, przy 1240 h pracy, NIEUDANY (Completed: read failure, LBA 104870168)",
    // "brak w dzienniku dysku" (smartctl read it, no completed test),
    // "niedostepny (dysk odczytany bez smartctl)" (the storage stack, CrystalDiskInfo),
    // "niedostepny (smartctl 7.3 nie obsluguje testow NVMe)" (the record's `unavailable`).
    std::string text;
};
// Nothing when the record has no `self_test` member (the switches are off).
std::optional<SelfTestLine> self_test_line(const json& record);

// "Bledy w dzienniku: 3" from `error_log_count`; nothing without it.
std::optional<std::string> error_log_line(const json& record);

}  // namespace kelvane
