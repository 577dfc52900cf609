/*
 * Reads the trap community with a size query followed by a text read. The value is read again, up
 * to three times, when it grows in between. A missing, empty, unreadable or still-growing value
 * gives the default.
 */
#include "common/keys/trap_community.h"

#include <cstring>
#include <vector>

#include "common/keys/registry_keys.h"
#include "platform/registry/registry.h"

namespace sentravo {

std::string TrapCommunity() {
  // Two reads, size then text; a value that grows between them is read again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, keys::kProductKey, keys::kTrapCommunityValue, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS) {
      break;
    }
    std::vector<char> text(size + 1, '\0');
    LONG result = RegGetValueA(HKEY_LOCAL_MACHINE, keys::kProductKey, keys::kTrapCommunityValue, RRF_RT_REG_SZ, nullptr,
                               text.data(), &size);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS || text[0] == '\0') break;
    // strnlen stops at the reported size even if the stored text has no terminator.
    return std::string(text.data(), ::strnlen(text.data(), size));
  }
  return kDefaultTrapCommunity;
}

}  // namespace sentravo
