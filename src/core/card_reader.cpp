/*
 * Lower-cases the disk name once, then reports whether any of the given card-reader words occurs
 * in it.
 */
#include "core/card_reader.hpp"

#include "core/text.hpp"

#include <string>

namespace kelvane {

bool names_card_reader(std::string_view name, std::span<const std::string_view> words) {
    const std::string low = lower(name);
    for (std::string_view word : words)
        if (contains(low, word)) return true;
    return false;
}

}  // namespace kelvane
