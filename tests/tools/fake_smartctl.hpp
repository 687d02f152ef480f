// Drives the stand-in smartctl (tests/tools/fake_smartctl.cpp) from a test:
// collects responses, writes the scenario file, points
// FAKE_SMARTCTL_SCENARIO at it and reads back how it was called.
#pragma once

#include "tools/testkit.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kelvane::test {

class FakeSmartctl {
public:
    FakeSmartctl();
    // Path of the stand-in program, for `smartctl_path`: a copy where the
    // monitor trusts it, wherever the build tree lies (tools/trusted_folder.hpp).
    std::string path() const;
    // A configuration document that selects the stand-in.
    json config() const;

    // Answer `args` with the given response members (stdout, stdout_file,
    // stderr, exit, sleep_ms, flood_bytes, signal). Later additions win over earlier ones.
    FakeSmartctl& on(const std::vector<std::string>& args, json response);
    FakeSmartctl& on_file(const std::vector<std::string>& args, const fs::path& file, int exit_code = 0);
    // What every call not listed gets (default: exit 1, no output).
    FakeSmartctl& otherwise(json response);
    // `--scan -j` listing the given (name, type) pairs.
    FakeSmartctl& scan(const std::vector<std::pair<std::string, std::string>>& devices);

    // `-t short|long` answered as smartctl 7.3 answers it for an ATA disk:
    // the test has begun (exit 0), one is already running (exit 4) or the
    // disk refused the command (exit 4); or as 7.3 answers it for an NVMe
    // disk, which it has no self-tests for: its banner and closing hint,
    // exit 0, nothing started.
    enum class SelfTestReply { Begun, InProgress, Refused, NvmeNothingStarted };
    FakeSmartctl& on_self_test(const std::vector<std::string>& args, SelfTestReply reply);

    // The argument lists of every call so far, in order.
    std::vector<std::vector<std::string>> calls() const;
    void clear_calls() const;
    const fs::path& dir() const { return dir_.path(); }

private:
    void write() const;
    TempDir dir_;
    json responses_ = json::array();
    json default_ = {{"exit", 1}};
    std::unique_ptr<ScopedEnv> env_;
};

}  // namespace kelvane::test
