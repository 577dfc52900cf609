/*
 * Maps DMI status codes to report texts and string ids through one constant table. StatusText and
 * StatusTextId both look a status up with FindStatus. A status missing from the table falls to the
 * unknown-error format or id. StatusTexts hands out the table itself, with its entry count.
 */
#include <cstdio>
#include <iterator>

#include "common/dmiaccess/dmiaccess.h"

namespace dmiaccess {
namespace {

// A status is matched exactly. The string ids run 256 to 275 in row order, so a new row has to
// keep both columns ascending, as the header states.
constexpr StatusTextEntry kStatusTexts[] = {
    {0, 256, "Success."},
    {256, 257, "The specified attribute could not be found."},
    {258, 258, "The specified component ID could not be found."},
    {260, 259, "The specified group could not be found."},
    {261, 260, "Illegal keys."},
    {262, 261, "Illegal value to set."},
    {263, 262, "Component instrumentation not found."},
    {264, 263, "Illegal value to get."},
    {266, 264, "Row not found."},
    {267, 265, "Direct Interface not registered."},
    {268, 266, "MIF database is corrupt."},
    {269, 267, "The specified attribute is not supported."},
    {271, 268, "Value for this attribute is not known."},
    {515, 269, "This dmi session handle is illegal."},
    {516, 270, "Out of memory."},
    {521, 271, "Unknown CI Registry."},
    {523, 272, "Insufficient privileges."},
    {525, 273, "OS File I/O Error."},
    {529, 274, "The service provider on the remote machine is inactive."},
    {65545, 275, "Unsupported."},
};

// Linear scan of the twenty entries: the first equal status wins, nullptr when none matches.
const StatusTextEntry* FindStatus(DWORD status) {
  for (const StatusTextEntry& entry : kStatusTexts) {
    if (entry.status == status) return &entry;
  }
  return nullptr;
}

}  // namespace

const StatusTextEntry* StatusTexts(std::size_t* count) {
  if (count != nullptr) *count = std::size(kStatusTexts);
  return kStatusTexts;
}

UINT StatusTextId(DWORD status) {
  const StatusTextEntry* entry = FindStatus(status);
  return entry != nullptr ? entry->string_id : kUnknownErrorTextId;
}

}  // namespace dmiaccess

std::string StatusText(DWORD status) {
  if (const dmiaccess::StatusTextEntry* entry = dmiaccess::FindStatus(status)) return entry->text;
  char text[64];
  // Example: status 259 has no row, so the text is "Unknown error (0x00000103)."; even 0xFFFFFFFF
  // gives only 27 characters, well inside the 64-byte buffer.
  std::snprintf(text, sizeof text, dmiaccess::kUnknownErrorFormat, static_cast<unsigned>(status));
  return text;
}
