// Nodes.lst: the node table carried from one run to the next. One record of
// 68 bytes per node, in table order:
//
//   offset 0, 64 bytes: the name, NUL-terminated, the rest NUL-filled
//   offset 64, 4 bytes: the interval in seconds, 32-bit little-endian
//
// The file goes through text mode as the original platform's programs wrote
// it, so a byte 0x0A of a record is stored as 0x0D 0x0A. A byte 0x1A, which
// text mode would take for the end, is read as part of its record: the list
// is read to the file's real end. Nothing else of a node is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "heartbeat/nodes/node.h"
#include "heartbeat/nodes/node_table.h"

namespace pulsewatch {

inline constexpr std::size_t kNodeRecordSize = 68;
inline constexpr std::size_t kNodeRecordNameSize = 64;
inline constexpr char kNodeListName[] = "Nodes.lst";

using NodeRecord = std::array<unsigned char, kNodeRecordSize>;

// The record of a node (name cut to 63 characters so its NUL always fits).
NodeRecord EncodeNodeRecord(const Node& node);

// The name and interval of a record. A name without a NUL within its 64
// bytes is cut to 63 characters.
struct NodeRecordFields {
  std::string name;
  std::int32_t interval = 0;
};
NodeRecordFields DecodeNodeRecord(const NodeRecord& record);

// <Windows directory>/Nodes.lst.
std::string NodeListPath();

// Appends a node for each whole record of the file at path, made with the
// record's name and interval and last heartbeat = now; a last record shorter
// than 68 bytes is dropped. Takes the table's lock itself.
// Returns 0, or errno when the file could not be opened (logged as "PulseWatch
// : Could not open Nodes list file to read"; the table is left as it was) or
// could not be read to its end (logged; the nodes read so far stay).
int LoadNodeList(const std::string& path, std::int32_t now, NodeTable* table);

// Writes the table's nodes, in order, as a new file beside path
// (path + ".new"), makes it durable and renames it over path, so that a crash
// or a full disk never leaves a half-written list: on any failure the old
// file stays as it was, the new one is removed, the failure is logged and its
// errno returned. A failure to create the new file is logged as "PulseWatch
// : Could not open Nodes list file to write". Takes the table's lock itself
// while it copies the records.
int SaveNodeList(const std::string& path, NodeTable* table);

// Beside the node list (its path + ".lost"), the machines reported lost and
// not yet back: their names, one per line. The node list's format stays as
// other tools read it; this file carries the lost state across a restart,
// so that a machine lost before it is reported back once when its heartbeat
// returns and is never reported lost twice.
std::string LostListPath(const std::string& node_list_path);
// Marks lost every node of the table named in the file at path. A missing
// file marks none. Returns 0 or errno (logged) when it could not be read.
int LoadLostList(const std::string& path, NodeTable* table);
// Writes the names of the table's lost nodes as a new file beside path,
// made durable and renamed over it, as SaveNodeList does. Returns 0 or errno
// (logged).
int SaveLostList(const std::string& path, NodeTable* table);

}  // namespace pulsewatch
