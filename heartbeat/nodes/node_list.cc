#include "heartbeat/nodes/node_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

int SaveNodeList(const std::string& path, NodeTable* table) {
  std::vector<NodeRecord> records;
  {
    NodeTable::Access held(*table);
    records.reserve(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) records.push_back(EncodeNodeRecord(*held.At(i)));
  }

  const std::string fresh = path + ".new";
  textfile::TextFile file;
  int err = file.Open(fresh, textfile::Mode::kWriteUpdate);
  if (err != 0) {
    WriteLog("PulseWatch : Could not open Nodes list file to write");
    return err;
  }
  for (const NodeRecord& record : records) {
    if (file.Write(record.data(), record.size()) != record.size()) break;
  }
  err = file.Sync();
  int close_err = file.Close();
  if (err == 0) err = close_err;
  if (err == 0 && os::Sys().rename(fresh.c_str(), path.c_str()) < 0) err = errno;
  if (err != 0) {
    WriteLog("PulseWatch : Could not write Nodes list file: %s", std::strerror(err));
    os::Sys().unlink(fresh.c_str());
  }
  return err;
}

}  // namespace pulsewatch
