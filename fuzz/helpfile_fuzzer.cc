// Any text either reads as a help file or is refused with a reason and a line
// inside it. What reads has a contents topic, topics found by their context
// numbers and names, links that all lead somewhere, and renders as text and
// HTML.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/help/helpfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  help::HelpFile file;
  help::ParseError error;
  if (!help::Parse(text, &file, &error)) {
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (error.line < 1 || static_cast<std::size_t>(error.line) > lines || error.why.empty()) std::abort();
    return 0;
  }
  if (file.topics.empty()) std::abort();
  for (const help::Topic& topic : file.topics) {
    if (file.FindContext(topic.context) != &topic || file.FindName(topic.name) != &topic) std::abort();
    if (topic.blocks.empty() || topic.title.empty()) std::abort();
    for (const help::Block& block : topic.blocks) {
      for (const help::Span& span : block.spans) {
        if (!span.link.empty() && file.FindName(span.link) == nullptr) std::abort();
      }
    }
    if (help::RenderText(file, &topic).empty() || help::RenderHtml(file, topic).empty()) std::abort();
  }
  if (help::RenderText(file, nullptr).empty()) std::abort();
  return 0;
}
