// Temporary: replaced by the parser and the runner.
#include "cdi_reader/cdi.hpp"

#include <stdexcept>

namespace kelvane::cdi {
// Each of these four entry points throws std::logic_error with the same message instead of
// returning, so a caller gets an exception rather than a path or records.
std::optional<std::filesystem::path> find_cdi() { throw std::logic_error("CrystalDiskInfo reader not built yet"); }
std::optional<std::filesystem::path> run_cdi(const std::filesystem::path&, std::chrono::seconds) {
    throw std::logic_error("CrystalDiskInfo reader not built yet");
}
json parse_diskinfo(const std::filesystem::path&) { throw std::logic_error("CrystalDiskInfo reader not built yet"); }
json build_smart_data_cdi() { throw std::logic_error("CrystalDiskInfo reader not built yet"); }
}  // namespace kelvane::cdi
