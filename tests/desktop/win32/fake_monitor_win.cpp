// A stand-in disk_monitor.exe beside KelvaneGUI.exe in the GUI test: it
// answers `raport`, `test-email`, `smartdump` and `once` the way the windows rely on, in
// the data directory the test hands down (KELVANE_DATA_DIR).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* data = std::getenv("KELVANE_DATA_DIR");
    const std::filesystem::path dir = data ? data : ".";
    const std::string command = argc > 1 ? argv[1] : "";
    std::ofstream(dir / "monitor_calls.txt", std::ios::app | std::ios::binary) << command << "\n";
    if (command == "raport") {
        std::filesystem::create_directories(dir / "raporty");
        const auto path = dir / "raporty" / "raport_smart.txt";
        std::ofstream(path) << "RAPORT SMART\n";
        std::printf("Raport SMART zapisany.\n%s\n\n", path.string().c_str());
    } else if (command == "test-email") {
        // UTF-8 on standard output, as the monitor writes it; on standard
        // error one byte of an ANSI code page (0xB0 is the degree sign there).
        std::fputs("Mail testowy wyslany\n\xc2\xb0" "C \xe2\x80\x93 \xc5\xbc\xc3\xb3\xc5\x82\xc4\x87\n", stdout);
        std::fputs("uwaga: 20\xb0" "C\n", stderr);
    } else if (command == "once") {
        std::printf("Sprawdzanie zakonczone\n");
    } else if (command == "smartdump") {
        std::printf("[{\"device\": \"/dev/fake0\", \"model\": \"Fake Disk\", \"serial\": \"F0\", \"smart_passed\": false, "
                    "\"attributes\": []}]\n");
    }
    return 0;
}
