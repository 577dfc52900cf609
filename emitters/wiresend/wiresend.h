// WireSend: sends the formatted trap of one record to the station's own trap
// port. The caller keeps ownership of the record.
#pragma once

#include <cstdint>

#include "common/trapinfo/trapinfo.h"

// Encodes the record as one SNMPv1 trap under the product enterprise OID with
// the variable "<event> ( <source> )" and sends it as one UDP datagram to the
// first address of the station's host name, at its "snmp-trap" port. Reads
// offsets 0, 4, 8, 12, 172 and 300 of the record, and the trap community from
// the registry (HKEY_LOCAL_MACHINE\SOFTWARE\Zorv\Sentravo "TrapCommunity",
// "public" when it is not set). The address, port and community are kept
// between calls while nothing they come from changes (CachedTrapSender).
//
// Returns 1 when the station's address was found and the datagram handed to
// the socket layer, whether the send then worked or not (a datagram the
// network did not take is counted in net::UnsentDatagrams()); 0, with nothing
// sent, when the host name does not resolve, when the community is longer
// than the 255 bytes a trap can carry, or when info is null.
extern "C" __attribute__((visibility("default"))) std::int32_t SendTrap(sentravo::TrapInfo* info);
