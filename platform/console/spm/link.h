// The link between the process manager and a process it started.
//
// The manager makes a Unix SOCK_SEQPACKET socket pair for every process that
// speaks the protocol, and hands one end to the process as an inherited
// descriptor whose number the environment variable kLinkEnv holds (the
// process's name is in kNameEnv). OVsInit takes the descriptor over and
// removes both variables, so programs the process starts in turn are not
// linked. Each message is one packet: a LinkHeader and, for the process's
// replies, a text of at most kMaxLinkText bytes (longer texts are cut).
//
//   manager -> process  kCommand       code: the command (6 stop, 7 dependency failed)
//   process -> manager  kInitComplete  code: 1 ready, 2 failed; text
//   process -> manager  kDone          text
//
// The process only reads commands from its end, so its descriptor becomes
// readable exactly when a command arrives or the manager has gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spm {

inline constexpr const char* kLinkEnv = "SENTRAVO_SPM_LINK";
inline constexpr const char* kNameEnv = "SENTRAVO_SPM_NAME";

inline constexpr std::uint32_t kLinkMagic = 0x314d5053;  // "SPM1"
inline constexpr std::size_t kMaxLinkText = 1024;

enum class LinkKind : std::uint16_t {
  kCommand = 1,
  kInitComplete = 2,
  kDone = 3,
};

struct LinkHeader {
  std::uint32_t magic = kLinkMagic;
  LinkKind kind = LinkKind::kCommand;
  std::uint16_t reserved = 0;
  std::int32_t code = 0;
  std::uint32_t length = 0;  // of the text that follows
};
static_assert(sizeof(LinkHeader) == 16);

inline constexpr std::size_t kMaxLinkMessage = sizeof(LinkHeader) + kMaxLinkText;

struct LinkMessage {
  LinkKind kind = LinkKind::kCommand;
  int code = 0;
  std::string text;
};

// One packet for the message (its text cut to kMaxLinkText bytes).
std::vector<std::uint8_t> EncodeLinkMessage(const LinkMessage& message);

// False for a packet that is no message of this protocol: too short or too
// long, a wrong magic or kind, a length that disagrees with the packet, or a
// command that carries text.
bool DecodeLinkMessage(std::span<const std::uint8_t> packet, LinkMessage* message);

}  // namespace spm
