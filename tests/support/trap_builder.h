// Test helper: SNMPv1 trap messages assembled from raw BER parts, so a test
// can change one element of an otherwise valid message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sentravo::testing {

using Bytes = std::vector<std::uint8_t>;

// Bytes of a hexadecimal text; spaces are ignored.
inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  int high = -1;
  for (char c : hex) {
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Tag, shortest length and contents.
inline Bytes Tlv(std::uint8_t tag, const Bytes& contents) {
  Bytes out = {tag};
  std::size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The parts of a valid trap message (whole elements, tags included), each
// replaceable, and extra bytes to put after the bindings, the PDU or the
// message.
struct TrapBuilder {
  Bytes version = FromHex("020100");
  Bytes community = FromHex("0406 7075626c6963");
  std::uint8_t pdu_tag = 0xA4;
  Bytes enterprise = FromHex("0609 2b06010401986f0101");
  Bytes agent = FromHex("4004 0a010203");
  Bytes generic = FromHex("020106");
  Bytes specific = FromHex("0203 256f00");
  Bytes time = FromHex("4302 3039");
  Bytes varbinds = List({FromHex("060a 2b06010401986f01010102 0105")});
  Bytes pdu_extra;
  Bytes message_extra;
  Bytes datagram_extra;

  // A variable-bindings list of bindings given by their contents.
  static Bytes List(const std::vector<Bytes>& bindings) {
    Bytes contents;
    for (const Bytes& b : bindings) contents = contents + Tlv(0x30, b);
    return Tlv(0x30, contents);
  }

  Bytes Build() const {
    Bytes pdu = Tlv(pdu_tag, enterprise + agent + generic + specific + time + varbinds + pdu_extra);
    return Tlv(0x30, version + community + pdu + message_extra) + datagram_extra;
  }
};

}  // namespace sentravo::testing
