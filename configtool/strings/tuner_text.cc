#include "configtool/strings/tuner_text.h"

#include "platform/resources/resources.h"

namespace tunertext {

std::string Text(UINT id) {
  // The longest text is the usage message; room to spare for every other.
  char buffer[512];
  int length = LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
  return std::string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

}  // namespace tunertext
