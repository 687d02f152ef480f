// What the steps of a check pass find, handed on as values: the results
// the pass returns, whether any problem is new, and what the mails need.
#pragma once

#include "monitor/analyze.hpp"
#include "smart/smart_report.hpp"

#include <set>
#include <string>
#include <vector>

namespace kelvane::monitor {

struct CheckResult {
    std::string device;
    DeviceAnalysis analysis;
};

// A problem text of one state record.
struct Mention {
    std::string key;
    std::string text;
};

struct Findings {
    std::vector<CheckResult> results;
    std::vector<std::string> result_keys;  // the state key of each result ("" for none)
    bool new_problem = false;
    std::vector<Mention> fresh;             // the new texts, under the state record that holds them
    std::vector<std::string> disk_notices;  // vanished or silent disks, named in full for the mail
    std::set<std::string> live_keys;        // state records whose problems stand this pass
    std::vector<Mention> quietly_gone;      // texts that went away unrepaired: no "resolved" mail
    std::vector<smart::DiskProblems> fresh_by_disk;  // each disk's new texts, for the alert's opening list

    void add(CheckResult result, std::string state_key) {
        results.push_back(std::move(result));
        result_keys.push_back(std::move(state_key));
    }
    // A later step's findings, after this one's.
    void take(Findings later) {
        for (size_t i = 0; i < later.results.size(); ++i) add(std::move(later.results[i]), std::move(later.result_keys[i]));
        new_problem = new_problem || later.new_problem;
        for (auto& m : later.fresh) fresh.push_back(std::move(m));
        for (auto& n : later.disk_notices) disk_notices.push_back(std::move(n));
        for (auto& f : later.fresh_by_disk) fresh_by_disk.push_back(std::move(f));
        live_keys.merge(later.live_keys);
        for (auto& m : later.quietly_gone) quietly_gone.push_back(std::move(m));
    }
};

}  // namespace kelvane::monitor
