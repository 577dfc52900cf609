// The registry file is edited by hand: whatever it holds, parsing either
// refuses it with a reason or gives a tree that writes out and reads back
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry/regfile.h"
#include "platform/registry/regtree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool import_file : {false, true}) {
    std::vector<registry::RegOp> ops;
    registry::ParseError error;
    if (!registry::ParseRegText(text, import_file, &ops, &error)) continue;
    registry::Tree tree;
    registry::ApplyRegOps(ops, &tree);
    std::string written = registry::FormatRegText(tree);

    std::vector<registry::RegOp> again;
    registry::ParseError again_error;
    if (!registry::ParseRegText(written, false, &again, &again_error)) std::abort();  // we wrote what we cannot read
    registry::Tree reread;
    registry::ApplyRegOps(again, &reread);
    if (registry::FormatRegText(reread) != written) std::abort();  // the round trip changed something
  }
  return 0;
}
