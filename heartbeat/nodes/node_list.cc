#include "heartbeat/nodes/node_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "common/textfile/textfile.h"
#include "platform/base/os.h"
#include "platform/station/station.h"

namespace pulsewatch {

NodeRecord EncodeNodeRecord(const Node& node) {
  NodeRecord record{};
  std::size_t length = std::min(node.name.size(), kNodeRecordNameSize - 1);
  std::memcpy(record.data(), node.name.data(), length);
  auto interval = static_cast<std::uint32_t>(node.interval);
  for (std::size_t i = 0; i < 4; ++i) {
    record[kNodeRecordNameSize + i] = static_cast<unsigned char>(interval >> (8 * i));
  }
  return record;
}

NodeRecordFields DecodeNodeRecord(const NodeRecord& record) {
  NodeRecordFields fields;
  const char* name = reinterpret_cast<const char*>(record.data());
  fields.name.assign(name, strnlen(name, kNodeRecordNameSize - 1));
  std::uint32_t interval = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    interval |= static_cast<std::uint32_t>(record[kNodeRecordNameSize + i]) << (8 * i);
  }
  fields.interval = static_cast<std::int32_t>(interval);
  return fields;
}

std::string NodeListPath() { return station::JoinPath(station::WindowsDir(), kNodeListName); }

int LoadNodeList(const std::string& path, std::int32_t now, NodeTable* table) {
  textfile::TextFile file;
  // To the file's real end: a record whose interval holds the byte 0x1A
  // (6,660 s is 0x1A04) must not end the list there, or the next save would
  // forget every machine after it.
  int err = file.Open(path, textfile::Mode::kReadUpdate, textfile::EndOfText::kFileEnd);
  if (err != 0) {
    WriteLog("PulseWatch : Could not open Nodes list file to read");
    return err;
  }
  for (;;) {
    NodeRecord record{};
    if (file.Read(record.data(), record.size()) < record.size()) break;
    NodeRecordFields fields = DecodeNodeRecord(record);
    NodeTable::Access held(*table);
    held.Append(MakeNode(fields.name, fields.interval, now));
  }
  err = file.error();
  file.Close();
  if (err != 0) WriteLog("PulseWatch : Could not read Nodes list file: %s", std::strerror(err));
  return err;
}

namespace {

// Writes bytes (through text mode) as a new file beside path (path +
// ".new"), makes it durable and renames it over path, so that a crash or a
// full disk never leaves a half-written file: on any failure the file at
// path stays as it was and the new one is removed. Returns 0 or errno;
// *opened tells whether the new file could be made at all.
int ReplaceWhole(const std::string& path, const std::string& bytes, bool* opened) {
  const std::string fresh = path + ".new";
  textfile::TextFile file;
  int err = file.Open(fresh, textfile::Mode::kWriteUpdate);
  *opened = err == 0;
  if (err != 0) return err;
  file.Write(bytes);
  err = file.Sync();
  const int close_err = file.Close();
  if (err == 0) err = close_err;
  if (err == 0 && os::Sys().rename(fresh.c_str(), path.c_str()) < 0) err = errno;
  if (err != 0) os::Sys().unlink(fresh.c_str());
  return err;
}

}  // namespace

int SaveNodeList(const std::string& path, NodeTable* table) {
  std::string records;
  {
    NodeTable::Access held(*table);
    records.reserve(held.size() * kNodeRecordSize);
    for (std::size_t i = 0; i < held.size(); ++i) {
      const NodeRecord record = EncodeNodeRecord(*held.At(i));
      records.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
  }
  bool opened = false;
  const int err = ReplaceWhole(path, records, &opened);
  if (!opened) {
    WriteLog("PulseWatch : Could not open Nodes list file to write");
  } else if (err != 0) {
    WriteLog("PulseWatch : Could not write Nodes list file: %s", std::strerror(err));
  }
  return err;
}

std::string LostListPath(const std::string& node_list_path) { return node_list_path + ".lost"; }

int LoadLostList(const std::string& path, NodeTable* table) {
  textfile::TextFile file;
  int err = file.Open(path, textfile::Mode::kRead);
  if (err == ENOENT) return 0;
  if (err != 0) {
    WriteLog("PulseWatch : Could not read the lost nodes' file: %s", std::strerror(err));
    return err;
  }
  std::string names;
  char buffer[4096];
  for (std::size_t got; (got = file.Read(buffer, sizeof buffer)) > 0;) names.append(buffer, got);
  err = file.error();
  file.Close();
  if (err != 0) {
    WriteLog("PulseWatch : Could not read the lost nodes' file: %s", std::strerror(err));
    return err;
  }
  NodeTable::Access held(*table);
  for (std::size_t at = 0; at < names.size();) {
    std::size_t end = names.find('\n', at);
    if (end == std::string::npos) end = names.size();
    if (Node* node = held.Find(std::string_view(names).substr(at, end - at))) node->lost = true;
    at = end + 1;
  }
  return 0;
}

int SaveLostList(const std::string& path, NodeTable* table) {
  std::string names;
  {
    NodeTable::Access held(*table);
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held.At(i)->lost) names += held.At(i)->name + "\n";
    }
  }
  bool opened = false;
  const int err = ReplaceWhole(path, names, &opened);
  if (err != 0) WriteLog("PulseWatch : Could not write the lost nodes' file: %s", std::strerror(err));
  return err;
}

}  // namespace pulsewatch
