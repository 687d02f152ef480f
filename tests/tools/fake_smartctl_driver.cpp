#include "tools/fake_smartctl.hpp"

#include <fstream>

namespace kelvane::test {

FakeSmartctl::FakeSmartctl() {
    env_ = std::make_unique<ScopedEnv>("FAKE_SMARTCTL_SCENARIO", (dir_.path() / "scenario.json").string());
    write();
}

json FakeSmartctl::config() const { return {{"smartctl_path", path()}}; }

FakeSmartctl& FakeSmartctl::on(const std::vector<std::string>& args, json response) {
    response["args"] = args;
    responses_.insert(responses_.begin(), std::move(response));
    write();
    return *this;
}

FakeSmartctl& FakeSmartctl::on_file(const std::vector<std::string>& args, const fs::path& file, int exit_code) {
    return on(args, {{"stdout_file", file.string()}, {"exit", exit_code}});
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

std::vector<std::vector<std::string>> FakeSmartctl::calls() const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(dir_.path() / "calls.log");
    std::string line;
    while (std::getline(in, line)) out.push_back(json_parse(line).get<std::vector<std::string>>());
    return out;
}

void FakeSmartctl::clear_calls() const {
    std::error_code ec;
    fs::remove(dir_.path() / "calls.log", ec);
}

void FakeSmartctl::write() const {
    const json scenario = {{"calls_log", (dir_.path() / "calls.log").string()},
                           {"responses", responses_},
                           {"default", default_}};
    write_text(dir_.path() / "scenario.json", json_dump(scenario, JsonStyle::Indent));
}

}  // namespace kelvane::test
