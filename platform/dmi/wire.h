// The DMI wire protocol between the client library and a service provider.
//
// Over one TCP connection the client sends requests and the provider answers
// each with one response, in order. Every message is a frame:
//
//   length  u32 little-endian, the number of payload bytes (1 .. limit)
//   payload
//
// Limits: a request payload is at most kMaxRequestBytes, a response payload
// at most kMaxResponseBytes. A frame over its limit is refused unread and the
// connection is closed; a payload that does not decode is answered with
// kDmiIllegalParameter.
//
// Payloads are flat sequences of fields: u32 (4 bytes little-endian), i64
// (8 bytes little-endian), text (u32 count, then that many bytes), value
// (u32 type, i64 number, text bytes), list (u32 count, then its items).
//
//   request:  op, version, mode, max_count, flags, comp, group, attr,
//             set_mode, class_name text, keys list of (u32 id, value),
//             ids list of u32, value
//     flags:  1 pragma, 2 description, 4 class given, 8 keys given,
//             16 ids given
//   response: op, status, components, groups, attributes, value, row
//     component: id, flags (1 pragma, 2 description, 4 exact match),
//                name, pragma, description texts
//     group:     id, flags (1 pragma, 2 description), name, pragma,
//                class, description texts, keys list of u32
//     attribute: id, flags (1 pragma, 2 description, 4 enumerated), name,
//                pragma, description texts, storage, access, type,
//                max_size, enums list of (name text, i32 as u32)
//     row:       comp, group, class text, keys list of (u32 id, value),
//                values list of (u32 id, value)
//
// Every request carries every field (unused ones zero or empty), so one
// decoder serves all operations. kHello opens a connection: its version must
// be kWireVersion, or the provider answers kDmiUnsupported.
//
// Parsing does no I/O: ParseFrame looks at the bytes received so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dmi/dmimodel.h"

namespace dmi::wire {

inline constexpr std::uint32_t kWireVersion = 1;
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
inline constexpr std::size_t kMaxResponseBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kFrameHeaderBytes = 4;

enum Op : std::uint32_t {
  kHello = 1,
  kListComponents = 2,
  kListGroups = 3,
  kListAttributes = 4,
  kGetAttribute = 5,
  kSetAttribute = 6,
  kGetRow = 7,
};

enum class FrameResult { kGood, kBad, kNeedMore };

// Looks for one frame at the start of data. kGood: *payload is its payload
// (pointing into data) and *used the bytes the frame takes. kBad: the length
// is 0 or above limit. kNeedMore: not all of it has arrived yet.
FrameResult ParseFrame(std::string_view data, std::size_t limit, std::string_view* payload, std::size_t* used);

// A frame around a payload.
std::string Frame(const std::string& payload);

struct KeyValue {
  DmiId id = 0;
  Value value;
  bool operator==(const KeyValue&) const = default;
};

struct Request {
  std::uint32_t op = 0;
  std::uint32_t version = 0;
  std::uint32_t mode = 0;
  std::uint32_t max_count = 0;
  bool pragma = false;
  bool description = false;
  bool has_class = false;
  bool has_keys = false;
  bool has_ids = false;
  DmiId comp = 0;
  DmiId group = 0;
  DmiId attr = 0;
  std::uint32_t set_mode = 0;
  std::string class_name;
  std::vector<KeyValue> keys;
  std::vector<DmiId> ids;
  Value value;
  bool operator==(const Request&) const = default;
};

struct ComponentInfo {
  DmiId id = 0;
  bool has_pragma = false, has_description = false, exact = false;
  std::string name, pragma, description;
  bool operator==(const ComponentInfo&) const = default;
};

struct GroupInfo {
  DmiId id = 0;
  bool has_pragma = false, has_description = false;
  std::string name, pragma, class_name, description;
  std::vector<DmiId> keys;
  bool operator==(const GroupInfo&) const = default;
};

struct EnumInfo {
  std::string name;
  std::int32_t value = 0;
  bool operator==(const EnumInfo&) const = default;
};

struct AttributeInfo {
  DmiId id = 0;
  bool has_pragma = false, has_description = false, enumerated = false;
  std::string name, pragma, description;
  std::uint32_t storage = 0, access = 0, type = 0, max_size = 0;
  std::vector<EnumInfo> enums;
  bool operator==(const AttributeInfo&) const = default;
};

struct RowInfo {
  DmiId comp = 0, group = 0;
  std::string class_name;
  std::vector<KeyValue> keys;
  std::vector<KeyValue> values;
  bool operator==(const RowInfo&) const = default;
};

struct Response {
  std::uint32_t op = 0;
  DmiStatus status = 0;
  std::vector<ComponentInfo> components;
  std::vector<GroupInfo> groups;
  std::vector<AttributeInfo> attributes;
  Value value;
  RowInfo row;
  bool operator==(const Response&) const = default;
};

std::string EncodeRequest(const Request& request);
std::string EncodeResponse(const Response& response);
// False (and *why says what was wrong) when the payload is short, has bytes
// left over or carries a count larger than the bytes that follow.
bool DecodeRequest(std::string_view payload, Request* request, std::string* why = nullptr);
bool DecodeResponse(std::string_view payload, Response* response, std::string* why = nullptr);

}  // namespace dmi::wire
