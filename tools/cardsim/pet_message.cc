/*
 * Builds the 47-byte PET event record of the emulated card, encodes an SNMPv1 trap carrying such a
 * record into a datagram, and sends a datagram over UDP from a chosen local address. The three
 * functions share no state: a record from BuildPetRecord fits EncodePetTrap's record argument, and
 * the datagram it produces fits SendFrom. The encoded trap refers to bytes the caller owns, such
 * as the record, so those bytes only have to last until EncodePetTrap returns.
 */
#include "tools/cardsim/pet_message.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/pet/pet_constants.h"
#include "platform/net/net.h"
#include "platform/snmpber/ber.h"

namespace cardsim {
namespace {

// 1998-01-01 00:00:00, the origin of PET time stamps, in seconds since 1970.
constexpr std::time_t kPetEpoch = 883612800;
constexpr BYTE kNicSource = 0x50;
constexpr BYTE kEnglish = 0x19;
constexpr BYTE kNoMoreOemData = 0xC1;

// Writes the low `bytes` bytes of value, most significant first, with no bounds check, so at +
// bytes must not exceed record.size(); value 0x1234 with bytes 2 puts 0x12 at `at` and 0x34 at at
// + 1.
void PutBigEndian(std::vector<BYTE>& record, std::size_t at, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) record[at + i] = static_cast<BYTE>(value >> (8 * (bytes - 1 - i)));
}

}  // namespace

std::vector<BYTE> BuildPetRecord(const RecordFields& fields) {
  // Zero-filled to the full record size, so any byte not set below stays 0; the highest offset
  // written is 46, the last of the 47.
  std::vector<BYTE> record(kCardRecordSize, 0);
  // System GUID: a fixed part naming the emulated card, then its address.
  static constexpr BYTE kGuidPrefix[12] = {'Z', 'o', 'r', 'v', 'C', 'a', 'r', 'd', 'S', 'i', 'm', 0};
  std::memcpy(record.data(), kGuidPrefix, sizeof kGuidPrefix);
  // The address goes in as s_addr holds it, in network byte order, after the fixed 12-byte prefix,
  // filling bytes 12 to 15.
  std::memcpy(record.data() + 12, &fields.card_address.s_addr, 4);
  PutBigEndian(record, 16, fields.sequence, 2);

  std::tm local{};
  ::localtime_r(&fields.now, &local);
  // tm_gmtoff is the local zone's offset east of UTC in seconds; for UTC+2 it is 7200, giving 120
  // minutes.
  long utc_offset_minutes = local.tm_gmtoff / 60;
  std::time_t local_seconds = fields.now + local.tm_gmtoff;
  // The stamp counts local seconds since the PET origin: now one hour after it in UTC, at UTC+2,
  // gives local_seconds three hours after it and a stamp of 10800; a moment at or before the
  // origin gives 0 rather than a wrapped value.
  std::uint32_t stamp = local_seconds > kPetEpoch ? static_cast<std::uint32_t>(local_seconds - kPetEpoch) : 0;
  PutBigEndian(record, 18, stamp, 4);
  // Through int16 a negative offset keeps its two's complement form: -300 minutes is written as
  // 0xFED4.
  PutBigEndian(record, 22, static_cast<std::uint16_t>(static_cast<std::int16_t>(utc_offset_minutes)), 2);

  record[24] = kNicSource;       // trap source type
  record[25] = kNicSource;       // event source type
  record[26] = fields.severity;  // event severity
  record[27] = 0xFF;             // sensor device: unspecified
  record[28] = 0xFF;             // sensor number: unspecified
  record[29] = 0x00;             // entity: unspecified
  record[30] = 0x00;             // entity instance
  // Only the low nibble of the offset is kept: 0x13 becomes 0x03.
  record[31] = static_cast<BYTE>(fields.event_offset & 0x0F);
  std::memset(record.data() + 32, 0xFF, 7);  // event data 2 to 8: unspecified
  record[39] = kEnglish;
  PutBigEndian(record, 40, sentravo::kPetEnterpriseNumber, 4);  // the manufacturer
  PutBigEndian(record, 44, 0, 2);                               // system id
  record[46] = kNoMoreOemData;
  return record;
}

bool EncodePetTrap(in_addr agent, DWORD specific, AsnTimeticks time_stamp, const std::vector<BYTE>& record,
                   std::vector<BYTE>* datagram, std::string* why) {
  snmpber::TrapMessage message;
  // Strings that are not dynamic stay ours: they point at bytes that outlive
  // the message.
  message.community = {reinterpret_cast<BYTE*>(const_cast<char*>(kCommunity)),
                       static_cast<UINT>(std::strlen(kCommunity)), FALSE};
  // The agent address is held in a local array the message points into, which is enough because
  // encoding finishes before this function returns.
  BYTE agent_bytes[4];
  std::memcpy(agent_bytes, &agent.s_addr, 4);
  message.agent_address = {agent_bytes, 4, FALSE};
  if (!snmp::OidFromText(sentravo::kPetEnterpriseText, &message.enterprise)) {
    *why = "cannot make the enterprise identifier";
    return false;
  }
  message.generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
  message.specific = static_cast<AsnInteger>(specific);
  message.time_stamp = time_stamp;

  // A single varbind, allocated with the SNMP utility allocator, carries the whole record.
  message.variables.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  if (message.variables.list == nullptr) {
    *why = "out of memory";
    return false;
  }
  message.variables.len = 1;
  SnmpVarBind& bind = message.variables.list[0];
  if (!snmp::OidFromText(sentravo::kPetRecordVariableText, &bind.name)) {
    *why = "cannot make the variable's name";
    return false;
  }
  bind.value.asnType = ASN_OCTETSTRING;
  // The octet string points at the caller's record bytes with the dynamic flag FALSE, so the
  // record must stay unchanged until EncodeTrapMessage returns.
  bind.value.asnValue.string = {const_cast<BYTE*>(record.data()), static_cast<UINT>(record.size()), FALSE};

  // On success *datagram holds the BER encoding; on any failure *why says which step failed.
  snmpber::BerStatus status = snmpber::EncodeTrapMessage(message, datagram);
  if (!status.ok()) {
    *why = "cannot encode the trap: " + status.Text();
    return false;
  }
  return true;
}

bool SendFrom(in_addr from, in_addr to, int port, const std::vector<BYTE>& datagram, std::string* why) {
  // A fresh socket per datagram, closed on every path below, so nothing is kept between sends.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // The source port stays 0, so bind picks any free port and only the address is fixed; binding
  // fails unless from is an address of this machine.
  sockaddr_in source{};
  source.sin_family = AF_INET;
  source.sin_addr = from;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    *why = "cannot send from " + net::AddressText(from) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_addr = to;
  destination.sin_port = htons(static_cast<std::uint16_t>(port));
  ssize_t sent;
  // A send interrupted by a signal is retried, not reported.
  do {
    sent = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&destination),
                    sizeof destination);
  } while (sent < 0 && errno == EINTR);
  // errno is saved before close, which may change it, so the message names the send's own error.
  int error = errno;
  ::close(fd);
  // Success needs the whole datagram accepted in one call; a short count fails like an error.
  if (sent != static_cast<ssize_t>(datagram.size())) {
    *why = "cannot send to " + net::AddressText(to) + " port " + std::to_string(port) + ": " + std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace cardsim
