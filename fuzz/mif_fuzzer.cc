// MIF files are written by hand: whatever one holds, the parser either
// refuses it with a line and a reason, or gives components that keep every
// promise the provider relies on, and the provider answers them.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "platform/dmi/mif.h"
#include "platform/dmi/provider.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckComponent(const dmi::Component& c) {
  Check(!c.name.empty());
  std::set<DmiId> groups;
  for (const auto& g : c.groups) {
    Check(g.id >= 1 && groups.insert(g.id).second);
    Check(!g.attributes.empty());
    std::set<DmiId> attributes;
    for (const auto& a : g.attributes) {
      Check(a.id >= 1 && attributes.insert(a.id).second);
      Check(dmi::KnownType(a.type));
      bool readable = a.access == kDmiReadOnly || a.access == kDmiReadWrite;
      if (!g.IsTable() && readable) Check(a.value.has_value());
      if (a.value) Check(dmi::FitsType(*a.value, a.type, a.max_size));
    }
    for (DmiId k : g.keys) Check(g.AttributeIndex(k) >= 0);
    for (const auto& row : g.rows) {
      Check(row.cells.size() == g.attributes.size());
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        Check(dmi::FitsType(row.cells[i], g.attributes[i].type, g.attributes[i].max_size));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<dmi::Component> components;
  dmi::MifError error;
  if (!dmi::ParseMif(text, "fuzz.mif", &components, &error)) {
    Check(components.empty() && !error.reason.empty() && error.line >= 0);
    return 0;
  }
  for (const auto& c : components) CheckComponent(c);

  // Every group, attribute and row the provider serves from them.
  dmi::Provider provider(components, "");
  for (const auto& c : provider.components()) {
    for (const auto& g : c.groups) {
      dmi::wire::Request r;
      r.comp = c.id;
      r.group = g.id;
      r.op = dmi::wire::kListAttributes;
      Check(provider.Handle(r).attributes.size() == g.attributes.size());
      r.op = dmi::wire::kGetRow;
      DmiStatus status = provider.Handle(r).status;
      Check(status == kDmiSuccess || (g.IsTable() && g.rows.empty() && status == kDmiRowNotFound));
      for (const auto& a : g.attributes) {
        r.op = dmi::wire::kGetAttribute;
        r.attr = a.id;
        dmi::wire::Response got = provider.Handle(r);
        if (got.status == kDmiSuccess) Check(got.value.type == a.type);
      }
    }
  }
  return 0;
}
