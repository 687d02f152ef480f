// winsmart: prints the Windows storage records as JSON, or with "diag" a
// report of what each access method achieves on each drive.
#include "core/platform.hpp"
#include "winsmart/winsmart.hpp"

#include <iostream>

int main(int argc, char** argv) {
    kelvane::platform::harden_process();
    kelvane::platform::init_console_output();
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kelvane::winsmart::winsmart_main(args, std::cout, std::cin);
}
