// The trap filters of a site control file. A filter is declared by a property
// list, twelve lines that the site server reads and writes as text-mode
// lines (CR LF on disk):
//
//   BEGIN_PROPERTY_LIST
//      <TrapFilter N>
//      <Valid 1>
//      <Active 1>
//      <IPAddress >
//      <EnterpriseOID OID>
//      <GenericTrapID 127>
//      <SpecificTrapID *>
//      <TrapAction A>               1 accept, 0 discard
//      <Description TEXT>
//   END_PROPERTY_LIST
//   (an empty line)
//
// Property lists without a <TrapFilter N> line declare something else and are
// passed over.
#pragma once

#include <string>
#include <vector>

namespace sms {

inline constexpr int kTrapAccept = 1;
inline constexpr int kTrapDiscard = 0;

// The twelve lines of one filter, each ended by "\n".
std::string TrapFilterBlock(long number, const std::string& oid, int action, const std::string& description);

struct DeclaredFilter {
  long number = 0;
  std::string oid;
  int action = kTrapAccept;
  std::string description;
  int line = 0;  // of its <TrapFilter N> line
};

// Reads the filters declared by the site control (or change) file at path, in
// file order, after checking that the file is a whole site control file:
// framed by BEGIN_SITE_CONTROL_FILE and END_SITE_CONTROL_FILE with nothing
// but blank lines after it, every BEGIN_X closed by its END_X in order, every
// other line that is not blank a property "<Name ...>" closed on its line, no
// control character anywhere, and each filter's property list whole (a
// decimal number, an <EnterpriseOID>, a <TrapAction> of 0 or 1). A file cut
// short, empty or without line ends therefore fails. False with a sentence in
// *why ("FILE:LINE: reason") at the first fault, or when the file cannot be
// read; *filters then holds nothing to rely on.
bool ReadDeclaredFilters(const std::string& path, std::vector<DeclaredFilter>* filters, std::string* why);

}  // namespace sms
