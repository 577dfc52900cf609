// How the map programs talk to the running map session over its socket
// (console::MapSessionSocket(), a Unix SOCK_SEQPACKET socket: each message
// arrives whole and in order).
//
// Every message is a Header followed by its payload. The magic carries the
// protocol's version ("OVM1"); a message with another magic is refused and
// its connection closed. Payload fields follow each other without gaps:
// u32 and i32 in the host's byte order (both ends run on one machine), a
// string as a u32 byte count and the bytes (no NUL).
//
//   client -> session (each a request: header.request a number of the
//   client's, answered by one kReply with the same number)
//     kHello        u32 interface version, u32 pid, string application name.
//                   The first message; a refused hello (kOVwErrorVersion)
//                   closes the connection after the reply.
//     kGetMapInfo   nothing; reply: string map name, u32 permission
//                   (OVwMapPermission), u32 root submap
//     kGetSymbols   u32 object; reply: u32 count, count times (u32 symbol,
//                   u32 object, u32 submap, i32 status), by submap, then ID
//     kSetStatus    u32 symbol, i32 status; reply: nothing
//     kCallbacks    u32 catch-all (0 or 1), u32 count, count action names:
//                   the action callbacks the client has now (all of them,
//                   each time they change); reply: nothing
//     kInvokeAction string application, string action, string menu item,
//                   u32 count, count object IDs: asks the session to hand
//                   that application the action, as the operator's choice
//                   would (ovmap action); reply: nothing
//     kBye          nothing, no reply: the client leaves (OVwDone)
//   session -> client
//     kReply        header.code: 0 or the error (an OVwErrorCode or
//                   OVwMapErrorCode); payload: on success the request's
//                   answer, on failure a string telling what went wrong
//     kAction       string action, string menu item, u32 count, count object
//                   IDs (in the order selected), u32 argc, argc strings
//     kEndSession   u32 normal end (1: the map was closed; 0 otherwise).
//                   The session closes the connection after it.
// Events (kAction, kEndSession) come whenever they happen, also while a
// request waits for its reply. A connection that closes without
// kEndSession means the session went away (normal end false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace console::map {

inline constexpr std::uint32_t kSessionMagic = 0x314D564F;  // "OVM1"

enum class Kind : std::uint16_t {
  kHello = 1,
  kGetMapInfo = 2,
  kGetSymbols = 3,
  kSetStatus = 4,
  kCallbacks = 5,
  kInvokeAction = 6,
  kBye = 7,
  kReply = 16,
  kAction = 17,
  kEndSession = 18,
};

struct Header {
  std::uint32_t magic = kSessionMagic;
  Kind kind = Kind::kHello;
  std::uint16_t reserved = 0;
  std::uint32_t request = 0;
  std::int32_t code = 0;
};
static_assert(sizeof(Header) == 16);

inline constexpr std::size_t kMaxSessionMessage = 64 * 1024;

// A payload as it is built.
class Encoder {
 public:
  Encoder& U32(std::uint32_t value);
  Encoder& I32(std::int32_t value);
  Encoder& Str(std::string_view text);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A payload as it is read: a read past the end, or a string longer than
// what is left, makes ok() false and gives 0 or "".
class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> payload) : rest_(payload) {}
  std::uint32_t U32();
  std::int32_t I32();
  std::string Str();
  bool ok() const { return ok_; }
  // Everything read, nothing left over.
  bool done() const { return ok_ && rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
  bool ok_ = true;
};

std::vector<std::uint8_t> BuildMessage(Kind kind, std::uint32_t request, std::int32_t code,
                                       std::span<const std::uint8_t> payload);
// False for anything that is not a message of this protocol.
bool ParseMessage(std::span<const std::uint8_t> message, Header* header, std::span<const std::uint8_t>* payload);

}  // namespace console::map
