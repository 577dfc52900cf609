// The heartbeat monitor's two hot paths over large node tables: one pass of
// the presence checker, and a heartbeat of a known node. The clock, the
// cards and the pings are a fake; the events go to a forwarder that counts
// them. The table is filled directly under its lock (the monitor saves the
// node list on every node it makes, which a fill of 100,000 nodes must not
// do), and the heap taken by the nodes is reported per node. That save, the
// price of making one node in a table of that size, is measured on its own.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "common/pet/pet_constants.h"
#include "common/pettrap/pet_trap.h"
#include "heartbeat/monitor/pulse_watch.h"
#include "heartbeat/nodes/node.h"
#include "platform/base/os.h"

namespace {

constexpr std::int32_t kStart = 1'000'000'000;  // the clock when the nodes were made
constexpr std::int32_t kInterval = 60;          // every card beats once a minute

class FakeSystem final : public pulsewatch::HeartbeatSystem {
 public:
  std::int32_t ReadHeartbeatInterval(const std::string&) override { return kInterval; }
  bool Ping(const std::string&) override { return true; }
  // The monitor's wall clock, faked while this system lives.
  struct WallSeconds {
    os::FakeClock clock{1000000, kStart};
    WallSeconds& operator=(std::int32_t seconds) {
      clock.SetWallSeconds(seconds);
      return *this;
    }
  } now;
};

class CountingForwarder final : public sentravo::TrapForwarder {
 public:
  int ParseAndSend(sentravo::PetTrap& trap) override {
    ++sent;
    trap.Release();
    return 1;
  }
  std::uint64_t sent = 0;
};

std::string NodeName(std::size_t i) {
  return "10." + std::to_string(i >> 16 & 0xFF) + "." + std::to_string(i >> 8 & 0xFF) + "." + std::to_string(i & 0xFF);
}

// The variables a card's heartbeat carries: one binding with its 47-byte PET
// event record, which every node keeps a copy of.
class HeartbeatVariables {
 public:
  HeartbeatVariables() {
    static UINT name_ids[sentravo::kPetRecordVariableOidLength];
    std::copy(std::begin(sentravo::kPetRecordVariableOid), std::end(sentravo::kPetRecordVariableOid), name_ids);
    binding_.name.idLength = sentravo::kPetRecordVariableOidLength;
    binding_.name.ids = name_ids;
    binding_.value.asnType = ASN_OCTETSTRING;
    binding_.value.asnValue.string.stream = record_;
    binding_.value.asnValue.string.length = sizeof record_;
    list_.list = &binding_;
    list_.len = 1;
  }
  const SnmpVarBindList& list() const { return list_; }

 private:
  BYTE record_[47] = {};
  SnmpVarBind binding_{};
  SnmpVarBindList list_{};
};

const HeartbeatVariables& Variables() {
  static const HeartbeatVariables variables;
  return variables;
}

// A monitor whose table holds `count` watched nodes. Built once per size.
struct Table {
  explicit Table(std::size_t count) : directory(MakeDirectory()), watch(directory + "/Nodes.lst", &system, &forwarder) {
    pulsewatch::NodeTable& table = watch.nodes().table();
    const std::size_t before = mallinfo2().uordblks;
    {
      pulsewatch::NodeTable::Access held(table);
      for (std::size_t i = 0; i < count; ++i) {
        auto node = pulsewatch::MakeNode(NodeName(i), kInterval, kStart);
        if (SnmpUtilVarBindListCpy(&node->variables, &Variables().list()) == 0) std::abort();
        node->variables_stored = true;
        held.Append(std::move(node));
      }
    }
    bytes_per_node = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(count);
    if (bytes_per_node > 0) {
      std::fprintf(stderr, "pulsewatch_bench: %zu nodes take %.1f bytes of heap each\n", count, bytes_per_node);
    } else {  // a sanitizer's allocator does not report to mallinfo2
      std::fprintf(stderr, "pulsewatch_bench: the heap in use cannot be read in this build\n");
    }
  }
  ~Table() { std::filesystem::remove_all(directory); }

  static std::string MakeDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pulsewatch_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }

  std::string directory;  // holds the node list file of the save benchmark
  FakeSystem system;
  CountingForwarder forwarder;
  pulsewatch::PulseWatch watch;
  double bytes_per_node = 0;
};

Table& TableOf(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Table>> tables;
  auto& table = tables[count];
  if (!table) table = std::make_unique<Table>(count);
  return *table;
}

void ReportPerNode(benchmark::State& state, const Table& table, std::size_t count) {
  state.counters["time_per_node"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_node"] = table.bytes_per_node;
}

// The common pass: every node has beaten in time, nothing is raised.
void BM_CheckPresence_NoneOverdue(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Table& table = TableOf(count);
  table.system.now = kStart;
  for (auto _ : state) table.watch.CheckPresence();
  if (table.forwarder.sent != 0) state.SkipWithError("an event was raised for a node in time");
  ReportPerNode(state, table, count);
}

// Every node overdue: each is pinged and its heartbeat-lost event raised
// (to the counting forwarder) in the one pass.
void BM_CheckPresence_AllOverdue(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Table& table = TableOf(count);
  pulsewatch::NodeTable& nodes = table.watch.nodes().table();
  const std::uint64_t sent_before = table.forwarder.sent;
  table.system.now = kStart + kInterval * 10;
  for (auto _ : state) {
    state.PauseTiming();
    {
      pulsewatch::NodeTable::Access held(nodes);
      for (std::size_t i = 0; i < held.size(); ++i) held.At(i)->lost = false;
    }
    state.ResumeTiming();
    table.watch.CheckPresence();
  }
  if (table.forwarder.sent - sent_before != state.iterations() * count) {
    state.SkipWithError("not every overdue node was reported");
  }
  // Leave the table watched for the other benchmarks.
  pulsewatch::NodeTable::Access held(nodes);
  for (std::size_t i = 0; i < held.size(); ++i) held.At(i)->lost = false;
  table.system.now = kStart;
  ReportPerNode(state, table, count);
}

// A heartbeat of a known node: the node is found by name (the last one in
// the table, the longest search) and its deadline moved.
void BM_CheckForEntityPresence_KnownNode(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Table& table = TableOf(count);
  table.system.now = kStart;
  sentravo::PetTrap trap;
  trap.set_specific(pulsewatch::kHeartbeatSpecific);
  trap.set_agent_address(NodeName(count - 1));
  trap.set_variables(Variables().list());
  for (auto _ : state) benchmark::DoNotOptimize(table.watch.CheckForEntityPresence(trap));
  ReportPerNode(state, table, count);
}

// The save that follows every new node: the whole table written to a new
// file, made durable and renamed over the list.
void BM_SaveNodeList(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Table& table = TableOf(count);
  for (auto _ : state) {
    if (table.watch.nodes().SaveList() != 0) state.SkipWithError("the node list could not be saved");
  }
  ReportPerNode(state, table, count);
}

BENCHMARK(BM_CheckPresence_NoneOverdue)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckPresence_AllOverdue)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckForEntityPresence_KnownNode)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveNodeList)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
