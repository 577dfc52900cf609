// The readable form of one received trap, as trapwatch prints it:
//
//   trap from 127.0.0.1:40001
//     enterprise     1.3.6.1.4.1.3183.1.1 (.iso.org.dod.internet.private.enterprises.3183.1.1)
//     agent address  10.1.2.3
//     generic        6 (enterpriseSpecific)
//     specific       2453248
//     time stamp     12345 (0:02:03.45)
//     variables      2
//       1.3.6.1.4.1.3183.1.1.1 INTEGER -5
//       1.3.6.1.2.1.1.5.0 OCTET STRING "hello"
//
// Octet strings show as quoted text when every byte is printable ASCII
// (a quote or backslash inside is escaped with a backslash), else as
// hexadecimal bytes ("hex DE AD BE EF"). The community is not shown: it is
// the agents' password.
#pragma once

#include <string>

#include "platform/mgmtapi/mgmtapi.h"

namespace trapwatch {

std::string FormatTrap(const mgmtapi::ReceivedTrap& trap);

}  // namespace trapwatch
