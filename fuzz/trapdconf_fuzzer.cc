// Any text either reads as an event configuration or is refused with the
// line that is wrong. What reads is written with CR LF line ends, every line
// short enough for a reader that takes lines in pieces of 255 characters,
// and reads back to the same configuration.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/events/trapd_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  console::events::TrapdConf conf;
  std::string error;
  if (!console::events::ParseTrapdConf(text, &conf, &error)) {
    if (error.rfind("line ", 0) != 0 || !conf.items.empty()) std::abort();
    return 0;
  }
  for (const auto& item : conf.items) {
    if (item.is_event && !console::events::ValidEvent(item.event, &error)) std::abort();
  }
  std::string written = console::events::FormatTrapdConf(conf);
  std::size_t start = 0;
  while (start < written.size()) {
    std::size_t end = written.find("\r\n", start);
    if (end == std::string::npos || end - start > console::events::kMaxTrapdLine) std::abort();
    if (written.find('\n', start) != end + 1) std::abort();  // no bare line feed inside a line
    start = end + 2;
  }
  console::events::TrapdConf again;
  if (!console::events::ParseTrapdConf(written, &again, &error)) std::abort();
  if (console::events::FormatTrapdConf(again) != written) std::abort();
  return 0;
}
