#include "platform/services/error_text.h"

#include "platform/base/message.h"

namespace services {

const char* ErrorText(DWORD code) {
  const char* text = SystemMessageText(code);
  return text != nullptr ? text : "";
}

}  // namespace services
