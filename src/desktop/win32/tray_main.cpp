// KelvaneTray.exe: the tray started by itself rather than through the
// launcher. When the tray fails it says so and opens the status window.
#include "core/platform.hpp"
#include "desktop/win32/tray.hpp"

int main() {
    kelvane::platform::harden_process();
    kelvane::win32::run_tray_entry(true);
    ExitProcess(0);   // the watcher and any check worker end with the process
}
