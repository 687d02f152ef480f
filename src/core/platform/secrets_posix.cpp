// POSIX secrets: the owner-only file mode protects them; stored as they are.
#include "core/platform.hpp"

namespace kelvane::platform {

namespace fs = std::filesystem;

std::string protect_secret(const std::string& plain) { return plain; }
std::optional<std::string> unprotect_secret(const std::string& stored) { return stored; }

}  // namespace kelvane::platform
