#include "tools/fake_smartctl.hpp"
#include "tools/trusted_folder.hpp"

#include <algorithm>
#include <fstream>

namespace kelvane::test {

FakeSmartctl::FakeSmartctl() {
    // The write() here makes scenario.json exist before any rule is added, so early calls get
    // default_.
    env_ = std::make_unique<ScopedEnv>("FAKE_SMARTCTL_SCENARIO", platform::path_text(dir_.path() / "scenario.json"));
    write();
}

std::string FakeSmartctl::path() const { return trusted_fake_smartctl(fake_smartctl_program()); }

json FakeSmartctl::config() const { return {{"smartctl_path", path()}}; }

FakeSmartctl& FakeSmartctl::on(const std::vector<std::string>& args, json response) {
    response["args"] = args;
    responses_.insert(responses_.begin(), std::move(response));
    write();
    return *this;
}

FakeSmartctl& FakeSmartctl::on_file(const std::vector<std::string>& args, const fs::path& file, int exit_code) {
    return on(args, {{"stdout_file", platform::path_text(file)}, {"exit", exit_code}});
}

FakeSmartctl& FakeSmartctl::otherwise(json response) {
    default_ = std::move(response);
    write();
    return *this;
}

FakeSmartctl& FakeSmartctl::scan(const std::vector<std::pair<std::string, std::string>>& devices) {
    json list = json::array();
    for (const auto& [name, type] : devices) list.push_back({{"name", name}, {"type", type}});
    return on({"--scan", "-j"}, {{"stdout", json_dump(json{{"devices", list}}, JsonStyle::OneLine)}});
}

FakeSmartctl& FakeSmartctl::on_self_test(const std::vector<std::string>& args, SelfTestReply reply) {
    const std::string head = "smartctl 7.3 2022-02-28 r5338 [x86_64-linux-6.1.0-13-amd64] (local build)\n"
                             "Copyright (C) 2002-22, Bruce Allen, Christian Franke, www.smartmontools.org\n\n";
    // Only an argument exactly equal to "long" selects the Extended wording and the 120-minute
    // wait. Anything else, "short" included, gets the Short text.
    const bool is_long = std::find(args.begin(), args.end(), "long") != args.end();
    const std::string routine = std::string("Execute SMART ") + (is_long ? "Extended" : "Short") +
                                " self-test routine immediately in off-line mode";
    switch (reply) {
        case SelfTestReply::Begun:
            return on(args, {{"stdout", head + "=== START OF OFFLINE IMMEDIATE AND SELF-TEST SECTION ===\n"
                                               "Sending command: \"" + routine + "\".\n"
                                               "Drive command \"" + routine + "\" successful.\n"
                                               "Testing has begun.\n"
                                               "Please wait " + (is_long ? "120" : "2") + " minutes for test to complete.\n"},
                             {"exit", 0}});
        // InProgress and Refused both exit 4, so only the text tells them apart.
        case SelfTestReply::InProgress:
            return on(args, {{"stdout", head + "=== START OF OFFLINE IMMEDIATE AND SELF-TEST SECTION ===\n"
                                               "Can't start self-test without aborting current test (90% remaining),\n"
                                               "add '-t force' option to override, or run 'smartctl -X' to abort test.\n"},
                             {"exit", 4}});
        case SelfTestReply::Refused:
            return on(args, {{"stdout", head + "=== START OF OFFLINE IMMEDIATE AND SELF-TEST SECTION ===\n"
                                               "Sending command: \"" + routine + "\".\n"
                                               "Command \"" + routine + "\" failed: Input/output error\n"},
                             {"exit", 4}});
        case SelfTestReply::NvmeNothingStarted:
            return on(args, {{"stdout", head + "NVMe device successfully opened\n\n"
                                               "Use 'smartctl -a' (or '-x') to print SMART (and more) information\n\n"},
                             {"exit", 0}});
    }
    // Reached only for a value outside the enumeration, and it adds no rule.
    return *this;
}

std::vector<std::vector<std::string>> FakeSmartctl::calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_.path() / "calls.log");
    std::string line;
    while (std::getline(in, line)) out.push_back(json_parse(line).get<std::vector<std::string>>());
    return out;
}

void FakeSmartctl::clear_calls() const {
    std::error_code ec;
    // The error_code overload keeps a missing log from throwing.
    fs::remove(dir_.path() / "calls.log", ec);
}

void FakeSmartctl::write() const {
    // calls_log is always set and answers_dir never is, so every call is logged and any call not
    // listed gets default_.
    const json scenario = {{"calls_log", platform::path_text(dir_.path() / "calls.log")},
                           {"responses", responses_},
                           {"default", default_}};
    write_text(dir_.path() / "scenario.json", json_dump(scenario, JsonStyle::Indent));
}

}  // namespace kelvane::test
