/*
 * Runs the history console command over samples already read, either as a summary of each disk's
 * latest values or as one disk's full series, each shown as an aligned text table or as indented
 * JSON. history_command parses the words; summary, or find_disk with disk_history, picks the
 * samples. value_cells turns each sample into display cells, and table pads them into columns.
 * run_history_command reads the history, writes the output and error texts to the standard
 * streams, and returns the command's exit code.
 */
#include "monitor/history_command.hpp"

#include "core/disk_record.hpp"
#include "core/json_text.hpp"
#include "core/text.hpp"
#include "core/utc_time.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <optional>

namespace kelvane::monitor {

namespace {

constexpr const char* USAGE = "Uzycie: disk_monitor history [numer seryjny] [--json]\n";

// Columns padded by characters, not bytes: model names may hold any letter.
std::string pad(const std::string& text, std::size_t width) {
    // Counting decoded characters instead of bytes keeps columns aligned when a model name holds
    // multi-byte UTF-8 letters; text already at or over the width comes back unchanged, never cut.
    const std::size_t n = utf8_decode(text).size();
    return n >= width ? text : text + std::string(width - n, ' ');
}

std::string table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width(head.size());
    // Each column starts at its heading's width and grows to its widest cell; cells beyond the
    // heading count add no width.
    for (std::size_t i = 0; i < head.size(); ++i) width[i] = utf8_decode(head[i]).size();
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size() && i < width.size(); ++i)
            width[i] = std::max(width[i], utf8_decode(r[i]).size());
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        // The last cell is never padded and trailing blanks are stripped; every other cell is
        // padded and followed by a two-space gap. Example: widths 4 and 6 with cells "ab" and "x"
        // give "ab    x".
        for (std::size_t i = 0; i < cells.size(); ++i)
            out += i + 1 == cells.size() ? cells[i] : pad(cells[i], width[i]) + "  ";
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out + "\n";
    };
    std::string out = line(head);
    for (const auto& r : rows) out += line(r);
    return out;
}

template <class T>
std::string opt_text(const std::optional<T>& v) {
    // A missing reading prints as a dash, so it stays distinct from a real zero.
    return v ? std::to_string(*v) : "-";
}

std::string written_text(const std::optional<unsigned long long>& v) {
    if (!v) return "-";
    if (*v == 0) return "0 GB";
    return decimal_size_text(*v);
}

// The seven cells follow the order of VALUE_HEAD, which both tables append after their own leading
// columns, so the two lists must change together.
std::vector<std::string> value_cells(const HistorySample& s) {
    return {opt_text(s.temperature), opt_text(s.reallocated),    opt_text(s.pending),   opt_text(s.uncorrectable),
            opt_text(s.health_percent), opt_text(s.power_hours), written_text(s.written_bytes)};
}

const std::vector<std::string> VALUE_HEAD = {"Temp.(C)", "Realok.", "Oczek.", "Nienapr.", "Zdrowie(%)", "Godz.pracy",
                                             "Zapisano"};

// The disk a word names: its key as given, else its key, serial or model
// in any case and without surrounding blanks.
std::optional<std::string> find_disk(const std::vector<HistorySample>& all, const std::string& word) {
    // Matching goes from strictest to loosest: first an exact key, then a trimmed, lower-cased key
    // or serial, then a model compared the same way. A model shared by several disks therefore
    // matches only when no key or serial does, and then gives the first such disk in history
    // order.
    for (const auto& s : all)
        if (s.disk == word) return s.disk;
    const std::string low = lower(trim(word));
    for (const auto& s : all)
        if (lower(trim(s.disk)) == low || lower(trim(s.serial)) == low) return s.disk;
    for (const auto& s : all)
        if (lower(trim(s.model)) == low) return s.disk;
    return std::nullopt;
}

// The latest sample of each disk, in order of first appearance.
std::vector<std::pair<HistorySample, std::size_t>> summary(const std::vector<HistorySample>& all) {
    std::vector<std::pair<HistorySample, std::size_t>> out;
    std::map<std::string, std::size_t> at;
    for (const auto& s : all) {
        // emplace inserts only for an unseen disk, storing the index its entry will take. For a
        // repeat it finds the stored index. Example: samples A, B, A give A with count 2, then B
        // with count 1.
        auto [it, fresh] = at.emplace(s.disk, out.size());
        if (fresh) {
            out.push_back({s, 1});
            continue;
        }
        auto& [latest, count] = out[it->second];
        ++count;
        // Using >= lets a later sample with an equal time replace the earlier one, so unordered
        // input still ends on the newest time.
        if (s.time >= latest.time) latest = s;
    }
    return out;
}

}  // namespace

std::string utc_minute_text(long long seconds) {
    // The seconds are read as a system_clock count since the epoch, which is UTC, so the text does
    // not depend on the local time zone.
    return minute_text(std::chrono::sys_seconds{std::chrono::seconds(seconds)});
}

CommandOutput history_command(const std::vector<HistorySample>& all, const std::vector<std::string>& args) {
    bool as_json = false, options = true;
    std::optional<std::string> wanted;
    // Options are recognised only until a "--" word; every word after it is a disk name. A second
    // plain word, or an unknown word starting with "-" before "--", returns exit code 2 with the
    // usage.
    for (const auto& a : args) {
        if (options && a == "--") {
            options = false;  // a disk whose name starts with "-" follows
        } else if (options && a == "--json") {
            as_json = true;
        } else if ((options && starts_with(a, "-")) || wanted) {
            return {2, "", "Nieznany argument: " + a + "\n" + USAGE};
        } else {
            wanted = a;
        }
    }

    if (!wanted) {
        const auto disks = summary(all);
        if (as_json) {
            json list = json::array();
            for (const auto& [latest, count] : disks)
                list.push_back({{"disk", latest.disk},
                                {"model", latest.model},
                                {"serial", latest.serial},
                                {"device", latest.device},
                                {"samples", count},
                                {"latest", history_sample_json(latest)}});
            return {0, json_dump(json{{"disks", std::move(list)}}, JsonStyle::Indent) + "\n", ""};
        }
        // In JSON mode an empty history still gives an empty disks list; only the text form prints
        // this message.
        if (disks.empty()) return {0, "Brak historii dyskow (pierwsza probka po najblizszym sprawdzeniu).\n", ""};
        std::vector<std::string> head = {"Dysk", "Nr seryjny", "Probek", "Ostatnia (UTC)"};
        head.insert(head.end(), VALUE_HEAD.begin(), VALUE_HEAD.end());
        std::vector<std::vector<std::string>> rows;
        for (const auto& [latest, count] : disks) {
            std::vector<std::string> row = {latest.model.empty() ? "?" : latest.model, latest.disk, std::to_string(count),
                                            utc_minute_text(latest.time)};
            const auto values = value_cells(latest);
            row.insert(row.end(), values.begin(), values.end());
            rows.push_back(std::move(row));
        }
        return {0, "Historia dyskow - ostatnie wartosci:\n" + table(head, rows) +
                       "\nPrzebieg w czasie: disk_monitor history <nr seryjny> [--json]\n", ""};
    }

    // An unmatched name exits with code 1 and lists the known disks on standard error, or says
    // that the history is empty.
    const auto disk = find_disk(all, *wanted);
    if (!disk) {
        std::vector<std::string> known = history_disks(all);
        std::string err = "Brak dysku \"" + *wanted + "\" w historii.";
        err += known.empty() ? " Historia jest pusta.\n" : " Znane dyski: " + join(known, ", ") + "\n";
        return {1, "", err};
    }
    // The lowest possible start time asks disk_history for every sample of the disk; the header
    // fields come from the last sample it returns.
    const auto samples = disk_history(all, *disk, std::numeric_limits<long long>::min());
    const HistorySample& last = samples.back();
    if (as_json) {
        json list = json::array();
        for (const auto& s : samples) list.push_back(history_sample_json(s));
        json doc = {{"disk", last.disk}, {"model", last.model}, {"serial", last.serial}, {"device", last.device},
                    {"samples", std::move(list)}};
        return {0, json_dump(doc, JsonStyle::Indent) + "\n", ""};
    }
    std::vector<std::string> head = {"Czas (UTC)"};
    head.insert(head.end(), VALUE_HEAD.begin(), VALUE_HEAD.end());
    std::vector<std::vector<std::string>> rows;
    for (const auto& s : samples) {
        std::vector<std::string> row = {utc_minute_text(s.time)};
        const auto values = value_cells(s);
        row.insert(row.end(), values.begin(), values.end());
        rows.push_back(std::move(row));
    }
    std::string title = "Historia dysku: " + (last.model.empty() ? std::string("?") : last.model);
    if (!last.serial.empty()) title += " (SN " + last.serial + ")";
    if (!last.device.empty()) title += ", " + last.device;
    return {0, title + ", probek: " + std::to_string(samples.size()) + "\n" + table(head, rows), ""};
}

int run_history_command(const std::vector<std::string>& args) {
    const CommandOutput r = history_command(read_history(), args);
    std::fputs(r.out.c_str(), stdout);
    std::fputs(r.err.c_str(), stderr);
    std::fflush(stdout);
    return r.code;
}

}  // namespace kelvane::monitor
