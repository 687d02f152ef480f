// Memory-card readers have no useful SMART data, so the readers of disk
// names leave them out. Each list is fixed by its consumer (a producer that
// drops more words would hide disks a window still shows, and the other way
// round); they are kept side by side so the differences stay visible.
#pragma once

#include <span>
#include <string_view>

namespace kelvane {

namespace card_reader {

// The smartctl records: the answer's model name, else its SCSI product.
inline constexpr std::string_view SMARTCTL_WORDS[] = {"sd/memorystick", "memorystick", "card reader",
                                                      "sd reader",      "mmc",         "generic- sd"};
// The Windows storage reader: the drive's product and vendor, one space apart.
inline constexpr std::string_view WINDOWS_DRIVE_WORDS[] = {"memorystick", "card reader", "sd/memory", "generic- sd",
                                                           "generic sd"};
// The SMART report: a record's model ("?" when it has none).
inline constexpr std::string_view REPORT_WORDS[] = {"memorystick", "card reader", "generic- sd"};
// The status window's rows: a record's model.
inline constexpr std::string_view STATUS_WINDOW_WORDS[] = {"memorystick", "card reader", "generic- sd"};

}  // namespace card_reader

// Whether `name`, in lower case, holds one of `words`.
bool names_card_reader(std::string_view name, std::span<const std::string_view> words);

}  // namespace kelvane
