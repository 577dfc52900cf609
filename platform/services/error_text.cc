#include "platform/services/error_text.h"

#include "platform/base/message.h"

namespace services {

const char* ErrorText(DWORD code) {
  // From the services layer, an invalid path is always an unquoted program
  // path that reads two ways: the text says what to do about it.
  if (code == ERROR_BAD_PATHNAME) {
    return "The specified path is invalid: the service's program path holds a blank and must be enclosed in double "
           "quotes.";
  }
  const char* text = SystemMessageText(code);
  return text != nullptr ? text : "";
}

}  // namespace services
