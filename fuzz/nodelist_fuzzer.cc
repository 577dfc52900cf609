// Nodes.lst can be anything after a crash or a hand edit: loading it never
// reads beyond what is there, every node it gives has a name the table can
// hold, and what was loaded saves and loads back the same, whatever bytes the
// intervals hold.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "heartbeat/nodes/node_list.h"
#include "heartbeat/nodes/node_table.h"

namespace {

// The fuzzer's own directory, removed when the run ends.
struct ScratchDirectory {
  ScratchDirectory() {
    // A memory file system where there is one: the save makes its file durable.
    char made[] = "/dev/shm/nodelist-fuzz-XXXXXX";
    if (::access("/dev/shm", W_OK) != 0) std::snprintf(made, sizeof made, "/tmp/nodelist-XXXXXX");
    if (::mkdtemp(made) == nullptr) std::abort();
    path = made;
  }
  ~ScratchDirectory() {
    for (const char* name : {"/Nodes.lst", "/Nodes.lst.new"}) ::unlink((path + name).c_str());
    ::rmdir(path.c_str());
  }
  std::string path;
};

const std::string& Directory() {
  static const ScratchDirectory directory;
  return directory.path;
}

std::vector<std::pair<std::string, std::int32_t>> Nodes(pulsewatch::NodeTable& table) {
  pulsewatch::NodeTable::Access held(table);
  std::vector<std::pair<std::string, std::int32_t>> nodes;
  for (std::size_t i = 0; i < held.size(); ++i) nodes.emplace_back(held.At(i)->name, held.At(i)->interval);
  return nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = Directory() + "/Nodes.lst";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) std::abort();

  pulsewatch::NodeTable loaded;
  if (pulsewatch::LoadNodeList(path, 1000, &loaded) != 0) std::abort();
  auto nodes = Nodes(loaded);
  for (const auto& [name, interval] : nodes) {
    if (name.size() > pulsewatch::kMaxNodeNameLength) std::abort();
  }
  if (pulsewatch::SaveNodeList(path, &loaded) != 0) std::abort();
  pulsewatch::NodeTable again;
  if (pulsewatch::LoadNodeList(path, 1000, &again) != 0) std::abort();
  if (Nodes(again) != nodes) std::abort();  // the file no longer says what was loaded
  return 0;
}
