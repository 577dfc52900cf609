// The values of a table row come from the machine's DMI service provider,
// whatever they hold: formatting a row (and each value's line) reads and
// writes only what is there, gives one cell per listed column, and keeps
// every string cell within its limit.
//
// Input: a byte for the number of columns, their IDs (a byte each), then
// values, each a byte for its attribute ID, a byte for its type and its data:
// eight bytes for numbers, a size byte and the text for strings (the size
// counted as a DMI string's, the text in an allocation of exactly its
// readable bytes), 28 bytes for a date.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sms/inventory/mif_text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::uint32_t kTypes[] = {kDmiCounter,         kDmiCounter64,     kDmiGauge, kDmiInteger, kDmiInteger64,
                                    kDmiOctetStringType, kDmiDisplayString, kDmiDate,  4,           0};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Byte(std::uint8_t* b) {
    if (at_ >= size_) return false;
    *b = data_[at_++];
    return true;
  }
  std::size_t Take(void* out, std::size_t n) {
    n = std::min(n, size_ - at_);
    std::memcpy(out, data_ + at_, n);
    at_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  std::uint8_t count = 0;
  if (!in.Byte(&count)) return 0;
  std::vector<DmiId> columns;
  for (std::uint8_t i = 0, id = 0; i < count && in.Byte(&id); ++i) columns.push_back(id);

  std::vector<DmiAttributeData> values;
  std::vector<std::unique_ptr<char[]>> bodies;
  std::vector<std::unique_ptr<DmiString>> strings;
  DmiOctetString octets{0, nullptr};
  std::uint8_t id = 0, type = 0;
  while (in.Byte(&id) && in.Byte(&type)) {
    DmiAttributeData d{};
    d.id = id;
    d.data.type = kTypes[type % (sizeof kTypes / sizeof kTypes[0])];
    if (d.data.type == kDmiDisplayString) {
      std::uint8_t string_size = 0;
      in.Byte(&string_size);
      std::size_t readable = string_size > 0 ? string_size - 1u : 0u;
      bodies.emplace_back(new char[readable > 0 ? readable : 1]);
      readable = in.Take(bodies.back().get(), readable);
      strings.emplace_back(
          new DmiString{static_cast<DmiUnsigned>(string_size == 0 ? 0 : readable + 1), bodies.back().get()});
      d.data.value.str = strings.back().get();
    } else if (d.data.type == kDmiOctetStringType) {
      d.data.value.octets = &octets;
    } else if (d.data.type == kDmiDate) {
      in.Take(d.data.value.date.text, sizeof d.data.value.date.text);
    } else {
      std::int64_t number = 0;
      in.Take(&number, sizeof number);
      if (d.data.type == kDmiCounter64 || d.data.type == kDmiInteger64) {
        d.data.value.integer64 = number;
      } else {
        d.data.value.integer = static_cast<std::int32_t>(number);
      }
    }
    values.push_back(d);
  }
  DmiAttributeValues row{static_cast<DmiUnsigned>(values.size()), values.data()};
  std::string cells = inventory::RowCells(&row, columns, {});
  // At most the longest cell in each column, commas between.
  Check(cells.size() <= columns.size() * (inventory::kCellTextLimit + 2) + (columns.empty() ? 0 : columns.size() - 1));
  if (columns.empty()) Check(cells.empty());

  for (const auto& d : values) {
    for (std::uint32_t string_size : {0u, 10u, 300u}) {
      std::string line = inventory::ValueLine(&d.data, string_size, {});
      Check(line.empty() || (line.starts_with("            Value = ") && line.ends_with("\n")));
      Check(line.size() <= inventory::kValueTextLimit + 24);
    }
  }
  return 0;
}
