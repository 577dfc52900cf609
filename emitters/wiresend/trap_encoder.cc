#include "emitters/wiresend/trap_encoder.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/pet/pet_constants.h"

namespace sentravo::wiresend {
namespace {

// One element under construction. Elements are built innermost first, each
// in a buffer of the message's size; anything that would not fit makes the
// element (and everything built from it) fail.
class Element {
 public:
  void Put(BYTE b) { Put(&b, 1); }

  void Put(const void* data, std::size_t n) {
    if (!ok_ || n > sizeof bytes_ - size_) {
      ok_ = false;
      return;
    }
    std::memcpy(bytes_ + size_, data, n);
    size_ += n;
  }

  void PutLength(std::size_t n) {
    if (n < 0x80) {
      Put(static_cast<BYTE>(n));
      return;
    }
    BYTE digits[sizeof(std::size_t)];
    std::size_t count = 0;
    for (std::size_t rest = n; rest != 0; rest >>= 8) digits[count++] = static_cast<BYTE>(rest & 0xFF);
    Put(static_cast<BYTE>(0x80 | count));
    while (count > 0) Put(digits[--count]);
  }

  // tag, length, then the content's bytes.
  void PutElement(BYTE tag, const Element& content) {
    if (!content.ok_) ok_ = false;
    Put(tag);
    PutLength(content.size_);
    Put(content.bytes_, content.size_);
  }

  void PutOctets(std::string_view text) {
    Put(0x04);
    PutLength(text.size());
    Put(text.data(), text.size());
  }

  void PutOneByteInteger(std::int32_t value) {
    const BYTE bytes[] = {0x02, 0x01, static_cast<BYTE>(value & 0xFF)};
    Put(bytes, sizeof bytes);
  }

  // First two sub-identifiers as 40 * first + second, every further one as a
  // single byte (they are all below 128).
  void PutOid(std::span<const std::uint32_t> ids) {
    Put(0x06);
    PutLength(ids.size() - 1);
    Put(static_cast<BYTE>(40 * ids[0] + ids[1]));
    for (std::size_t i = 2; i < ids.size(); ++i) Put(static_cast<BYTE>(ids[i]));
  }

  bool ok() const { return ok_; }
  std::size_t size() const { return size_; }
  const BYTE* data() const { return bytes_; }

 private:
  BYTE bytes_[kMessageBufferSize];
  std::size_t size_ = 0;
  bool ok_ = true;
};

constexpr bool SubIdentifiersFitOneByte() {
  for (std::size_t i = 2; i < kProductEnterpriseOidLength; ++i) {
    if (kProductEnterpriseOid[i] >= 0x80) return false;
  }
  return 40 * kProductEnterpriseOid[0] + kProductEnterpriseOid[1] < 0x80;
}
static_assert(SubIdentifiersFitOneByte(), "the enterprise is written one byte per sub-identifier");

// The name of the one variable: product enterprise OID .1.0.
constexpr auto VariableName() {
  std::array<std::uint32_t, kProductEnterpriseOidLength + 2> ids{};
  for (std::size_t i = 0; i < kProductEnterpriseOidLength; ++i) ids[i] = kProductEnterpriseOid[i];
  ids[kProductEnterpriseOidLength] = 1;
  ids[kProductEnterpriseOidLength + 1] = 0;
  return ids;
}
constexpr auto kVariableName = VariableName();

template <std::size_t N>
std::string_view Field(const char (&field)[N]) {
  return {field, ::strnlen(field, N)};
}

}  // namespace

std::string FormattedTrapValue(const TrapInfo& info) {
  std::string value;
  value.append(Field(info.event)).append(" ( ").append(Field(info.source)).append(" )");
  return value;
}

std::size_t EncodeFormattedTrap(const TrapInfo& info, std::string_view community, BYTE (&out)[kMessageBufferSize]) {
  if (community.size() > kMaxCommunityLength) return 0;

  Element variable;
  variable.PutOid(kVariableName);
  variable.PutOctets(FormattedTrapValue(info));

  Element variables;
  variables.PutElement(0x30, variable);

  std::string_view address_text = Field(info.agent_address);
  // Converted as the original platform's inet_addr does: the short and
  // octal or hexadecimal forms ("10.1.2" is 10.1.0.2) are addresses too, and
  // anything else is 255.255.255.255.
  in_addr agent{};
  agent.s_addr = ::inet_addr(std::string(address_text).c_str());
  const BYTE time_stamp[] = {0x43,
                             0x04,
                             static_cast<BYTE>(info.time_stamp >> 24),
                             static_cast<BYTE>(info.time_stamp >> 16),
                             static_cast<BYTE>(info.time_stamp >> 8),
                             static_cast<BYTE>(info.time_stamp)};

  Element pdu;
  pdu.PutOid(std::span(kProductEnterpriseOid, kProductEnterpriseOidLength));
  pdu.Put(0x40);
  pdu.Put(0x04);
  pdu.Put(&agent.s_addr, 4);  // already in network order
  pdu.PutOneByteInteger(info.generic);
  pdu.PutOneByteInteger(info.specific);
  pdu.Put(time_stamp, sizeof time_stamp);
  pdu.PutElement(0x30, variables);

  Element message_content;
  message_content.PutOneByteInteger(0);  // SNMPv1
  message_content.PutOctets(community);
  message_content.PutElement(0xA4, pdu);

  Element message;
  message.PutElement(0x30, message_content);
  if (!message.ok()) return 0;
  std::memcpy(out, message.data(), message.size());
  return message.size();
}

}  // namespace sentravo::wiresend
