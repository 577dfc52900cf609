#include "platform/services/error_text.h"

#include "platform/base/message.h"
#include "platform/services/services.h"

namespace services {

const char* ErrorText(DWORD code) {
  // In the station only StartServiceA sets it: an unquoted program path that
  // reads two ways.
  if (code == ERROR_BAD_PATHNAME) {
    return "The specified path is invalid: the service's program path holds a blank and must be enclosed in double "
           "quotes.";
  }
  const char* text = SystemMessageText(code);
  return text != nullptr ? text : "";
}

}  // namespace services
