/*
 * Fills the records' fixed fields, each zeroed first, so bytes past the copied data are always
 * NUL.
 */
#include "common/trapinfo/trapinfo.h"

#include <algorithm>
#include <cstring>

namespace sentravo {

void FillPetRecordArea(std::uint8_t (&area)[kPetRecordSize], std::span<const std::uint8_t> first_value,
                       std::optional<std::uint8_t> severity_override) {
  std::memset(area, 0, sizeof area);
  std::size_t n = std::min(first_value.size(), sizeof area);
  if (n > 0) std::memcpy(area, first_value.data(), n);
  // The override goes in after the copy, replacing any received severity.
  if (severity_override) area[kPetSeverityPosition] = *severity_override;
}

void CopyTextField(char* field, std::size_t field_size, const char* text) {
  if (field_size == 0) return;
  std::memset(field, 0, field_size);
  if (text == nullptr) return;
  // Leaves room for the terminator: a 32-byte field takes at most 31 characters.
  std::size_t n = ::strnlen(text, field_size - 1);
  std::memcpy(field, text, n);
}

}  // namespace sentravo
