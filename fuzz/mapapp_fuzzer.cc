// The map applications' registrations are written by hand, and the map
// session reads whatever a client sends: a registration is read (with a name
// and a program) or refused naming the file, and a message of the session's
// protocol decodes field by field without reading past its end.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "platform/console/map/applications.h"
#include "platform/console/map/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  console::map::ApplicationDecl app;
  std::string why;
  if (console::map::ParseApplication(text, "fuzz.app", &app, &why)) {
    if (app.name.empty() || app.program.empty() || app.file != "fuzz.app") std::abort();
    for (const console::map::ActionDecl& action : app.actions) {
      if (action.name.empty() || action.label.empty()) std::abort();
    }
  } else if (why.rfind("fuzz.app", 0) != 0) {
    std::abort();
  }

  console::map::Header header;
  std::span<const std::uint8_t> payload;
  std::span<const std::uint8_t> message(data, size);
  if (console::map::ParseMessage(message, &header, &payload)) {
    console::map::Decoder in(payload);
    std::size_t read = 0;
    while (in.ok() && read < payload.size()) {
      read += in.Str().size() + 4;
      in.U32();
      read += 4;
    }
  }
  return 0;
}
