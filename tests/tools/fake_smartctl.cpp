// A stand-in for smartctl in tests and benchmarks. It answers from the
// scenario file named by FAKE_SMARTCTL_SCENARIO:
//   {"calls_log": "/path",            (optional) one JSON array per call
//    "responses": [{"args": ["--scan", "-j"], "stdout_file": "...",
//                   "stdout": "...", "stderr": "...", "exit": 0,
//                   "sleep_ms": 0, "flood_bytes": 0, "signal": 0}, ...],
//    "default": {"exit": 1}}
// The first response whose args equal the call's arguments is used.
// flood_bytes writes that many bytes of noise to standard output (-1: until
// killed); signal ends the program with that signal after its output.
// "answers_dir": a call no response lists whose last argument names a file
// <answers_dir>/<last path component>.json is answered with that file, so a
// benchmark of many disks keeps its scenario (read on every call) small.
// Without the variable it reads fake_smartctl.scenario.json next to itself
// (a Windows service gets no environment from the test that set it up).
#include "core/json_text.hpp"
#include "core/platform.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using kelvane::json;

int main(int argc, char** argv) {
    json args = json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    const char* from_env = std::getenv("FAKE_SMARTCTL_SCENARIO");
    const auto beside = kelvane::platform::executable_dir() / "fake_smartctl.scenario.json";
    std::error_code ec;
    if (!from_env && !std::filesystem::exists(beside, ec)) {
        std::fputs("FAKE_SMARTCTL_SCENARIO not set\n", stderr);
        return 64;
    }
    auto text = kelvane::platform::read_file(from_env ? kelvane::platform::utf8_path(from_env) : beside);
    const json scenario = text ? kelvane::json_try_parse(*text).value_or(json::object()) : json::object();
    if (const json* log = kelvane::jmember(scenario, "calls_log")) {
        std::ofstream out(kelvane::platform::utf8_path(log->get<std::string>()), std::ios::app);
        out << kelvane::json_dump(args, kelvane::JsonStyle::OneLine) << "\n";
    }
    json response = kelvane::jget(scenario, "default");
    if (const json* list = kelvane::jmember(scenario, "responses"); list && list->is_array()) {
        for (const auto& r : *list) {
            if (kelvane::jget(r, "args") == args) {
                response = r;
                break;
            }
        }
    }
    if (const json* dir = kelvane::jmember(scenario, "answers_dir"); dir && response == kelvane::jget(scenario, "default") &&
                                                                    argc > 1) {
        const std::string last = argv[argc - 1];
        const std::string file = dir->get<std::string>() + "/" + last.substr(last.rfind('/') + 1) + ".json";
        std::error_code ec;
        if (std::filesystem::is_regular_file(kelvane::platform::utf8_path(file), ec))
            response = {{"stdout_file", file}, {"exit", 0}};
    }
    if (const json* ms = kelvane::jmember(response, "sleep_ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(ms->get<long long>()));
    if (const json* f = kelvane::jmember(response, "stdout_file")) {
        // Any size: the tests and benchmarks hand it answers beyond every cap.
        auto body = kelvane::platform::read_file(kelvane::platform::utf8_path(f->get<std::string>()), nullptr, SIZE_MAX, true);
        if (body) std::fwrite(body->data(), 1, body->size(), stdout);
    }
    if (const json* n = kelvane::jmember(response, "flood_bytes")) {
        const std::string noise(65536, 'x');
        for (long long left = n->get<long long>(); left != 0;) {
            const size_t chunk = left < 0 ? noise.size() : static_cast<size_t>(std::min<long long>(left, 65536));
            if (std::fwrite(noise.data(), 1, chunk, stdout) != chunk) return 1;
            if (left > 0) left -= static_cast<long long>(chunk);
        }
    }
    if (const json* s = kelvane::jmember(response, "stdout")) std::fputs(s->get<std::string>().c_str(), stdout);
    if (const json* s = kelvane::jmember(response, "stderr")) std::fputs(s->get<std::string>().c_str(), stderr);
    if (const json* sig = kelvane::jmember(response, "signal")) {
        std::fflush(nullptr);
        // Die by the signal itself, not through a handler a runtime put there
        // (AddressSanitizer's would turn SIGSEGV into a report and exit 1).
        std::signal(sig->get<int>(), SIG_DFL);
        std::raise(sig->get<int>());
    }
    const json* code = kelvane::jmember(response, "exit");
    return code ? code->get<int>() : (response.is_null() ? 1 : 0);
}
