// The formatted trap that WireSend sends: an SNMPv1 Trap-PDU message under the
// product enterprise OID with one variable, product enterprise OID .1.0, whose
// text is "<event> ( <source> )". It is encoded by hand in BER, byte for byte
// as the consoles on the station have always received it:
//
//   30 len                                  message
//     02 01 00                              version: SNMPv1
//     04 len <community>                    community, at most 255 bytes
//     A4 len                                Trap-PDU
//       06 08 2B 06 01 04 01 V 20 02        enterprise 1.3.6.1.4.1.V.32.2
//       40 04 a b c d                       agent address, network order
//       02 01 g                             generic: low byte of the record's
//       02 01 s                             specific: low byte of the record's
//       43 04 t t t t                       time stamp, always four bytes
//       30 len  30 len                      variable list with one variable
//         06 0A 2B 06 01 04 01 V 20 02 01 00
//         04 len <event> " ( " <source> " )"
//
// Lengths below 128 take one byte; longer ones 0x81 and one byte, or 0x82 and
// two bytes (most significant first). The community's length follows the
// same rule: a lone length byte of 128 or more would read as the start of a
// long form, so a community of 128 to 255 bytes takes 0x81 and its length.
// Sub-identifiers after the first two are single bytes and the INTEGERs one
// content byte, which the vendor number (below 128), generic 6 and the
// formatted specific numbers 13 to 24 allow.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/trapinfo/trapinfo.h"
#include "platform/base/windef.h"

namespace sentravo::wiresend {

// Every part of the message is assembled in a buffer of this size.
inline constexpr std::size_t kMessageBufferSize = 1024;
// Longest community a formatted trap carries.
inline constexpr std::size_t kMaxCommunityLength = 255;

// The variable's text, "<event> ( <source> )", without a NUL.
std::string FormattedTrapValue(const TrapInfo& info);

// Encodes the formatted trap of info with the given community into out.
// Returns the message's length, or 0 (out undefined) when it cannot be
// encoded: a community longer than kMaxCommunityLength. The agent address is
// the record's address text converted as inet_addr converts it (the forms
// "a.b.c.d", "a.b.c", "a.b" and "a", each part decimal, octal or
// hexadecimal); a text that is none of them gives 255.255.255.255.
std::size_t EncodeFormattedTrap(const TrapInfo& info, std::string_view community, BYTE (&out)[kMessageBufferSize]);

}  // namespace sentravo::wiresend
