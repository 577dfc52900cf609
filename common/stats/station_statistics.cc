/*
 * Gathers the station's counters from two kinds of source: the programs' counter blocks, read
 * through the counters library, and ovtrapd's status text, asked for on an event-socket link and
 * parsed line by line. ReadStationCounters walks kSources and reads every source that names a
 * block, then asks ovtrapd once on a fresh ConsoleReader. It fills one SourceCounters per Source
 * index.
 */
#include "common/stats/station_statistics.h"

#include <sstream>

#include "platform/console/events/wire.h"
#include "platform/console/ovsnmp.h"
#include "platform/counters/counter_block.h"

namespace sentravo::stats {

namespace {

// How the statistics' reader names itself among ovtrapd's sessions.
constexpr char kConsoleEntity[] = "SentravoStatistics";

}  // namespace

// kSources lists its entries in the enum's order, so the enum's value indexes it directly.
const SourceInfo& InfoOf(Source source) { return kSources[static_cast<std::size_t>(source)]; }

// Linear search; when two counters share a name, the first one given wins.
std::optional<std::uint64_t> SourceCounters::Find(const std::string& name) const {
  for (const auto& [counter, value] : values) {
    if (counter == name) return value;
  }
  return std::nullopt;
}

SourceCounters ReadProgramCounters(const char* block) {
  SourceCounters result;
  std::vector<counters::CounterValue> values;
  os::Status status = counters::ReadCounterBlock(block, &values, &result.running);
  if (!status.ok()) {
    result.error = status.ToString();
    return result;
  }
  for (auto& value : values) result.values.emplace_back(std::move(value.name), value.value);
  return result;
}

SourceCounters ParseConsoleStatus(const std::string& text) {
  SourceCounters result;
  result.running = true;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t blank = line.find(' ');
    // Skips lines with no blank, with a blank first, or with nothing after the blank; "datagrams
    // 42" gives the name "datagrams" and the value 42.
    if (blank == std::string::npos || blank == 0 || blank + 1 == line.size()) continue;
    const std::string digits = line.substr(blank + 1);
    // Only plain digits pass, at most 20 of them, so a line such as "sessions 3 open" is skipped
    // because of the blank in its value.
    if (digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    result.values.emplace_back(line.substr(0, blank), std::stoull(digits));
  }
  return result;
}

SourceCounters ConsoleReader::Read() {
  console::events::LinkError error;
  std::string text;
  // A link kept from the last question is tried first; one ovtrapd has
  // closed meanwhile is opened again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // An open that fails ends the loop with error filled by the open; a failed Status closes the
    // link, so the second pass opens it again.
    if (link_.fd() < 0 && !link_.Open(kConsoleEntity, "", console::events::kOpenSendOnly, &error)) break;
    if (link_.Status(&text, &error)) return ParseConsoleStatus(text);
    link_.Close();
  }
  SourceCounters result;
  // ovtrapd that does not run is no failure; one that does not answer is.
  if (error.code != OVSNMP_ERR_NO_DAEMON) result.error = error.text;
  return result;
}

StationCounters ReadStationCounters() {
  StationCounters all;
  for (const SourceInfo& info : kSources) {
    // Only ovtrapd has no block; it is read by the console reader below.
    if (info.block != nullptr) all[static_cast<std::size_t>(info.source)] = ReadProgramCounters(info.block);
  }
  ConsoleReader console;
  all[static_cast<std::size_t>(Source::kConsole)] = console.Read();
  return all;
}

}  // namespace sentravo::stats
