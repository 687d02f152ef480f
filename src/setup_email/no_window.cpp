// setup_email without a window: the console asks.
#include "setup_email/window_runner.hpp"

namespace kelvane::setup_email {

WindowRunner window_runner() { return {}; }

}  // namespace kelvane::setup_email
