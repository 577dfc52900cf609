/*
 * Writes and reads site control files. TrapFilterBlock formats one trap-filter property list.
 * ReadDeclaredFilters reads a file line by line, checking BEGIN_/END_ nesting with a stack of open
 * sections and gathering the TrapFilter, EnterpriseOID, TrapAction and Description properties of
 * each PROPERTY_LIST. When a list that had a TrapFilter closes, one DeclaredFilter is appended.
 * The first error stops reading, sets *why to "path:line: reason" and returns false.
 */
#include "sms/layout/site_control.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/textfile/textfile.h"

namespace sms {
namespace {

// Leading blanks and tabs are cut; trailing ones also drop line feeds and carriage returns.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "<Name text>" gives text (after one blank); nullopt-like false otherwise.
bool Property(std::string_view line, std::string_view name, std::string* value) {
  // "<TrapAction 1>" with name TrapAction gives "1" and "<TrapAction>" gives "", but "<TrapActionX
  // 1>" is rejected by the blank check below.
  if (line.size() < name.size() + 2 || line.front() != '<' || line.back() != '>') return false;
  std::string_view inner = line.substr(1, line.size() - 2);
  if (inner.substr(0, name.size()) != name) return false;
  inner.remove_prefix(name.size());
  if (!inner.empty() && inner.front() != ' ') return false;
  if (!inner.empty()) inner.remove_prefix(1);
  *value = std::string(inner);
  return true;
}

bool Decimal(const std::string& text, long* number) {
  // At most 9 digits and no sign, so the value stays at most 999999999 and cannot overflow even a
  // 32-bit long.
  if (text.empty() || text.size() > 9) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *number = n;
  return true;
}

}  // namespace

std::string TrapFilterBlock(long number, const std::string& oid, int action, const std::string& description) {
  std::string block = "BEGIN_PROPERTY_LIST\n";
  block += "   <TrapFilter " + std::to_string(number) + ">\n";
  block += "   <Valid 1>\n";
  block += "   <Active 1>\n";
  block += "   <IPAddress >\n";
  block += "   <EnterpriseOID " + oid + ">\n";
  block += "   <GenericTrapID 127>\n";
  block += "   <SpecificTrapID *>\n";
  block += "   <TrapAction " + std::to_string(action) + ">\n";
  block += "   <Description " + description + ">\n";
  block += "END_PROPERTY_LIST\n";
  block += "\n";
  return block;
}

bool ReadDeclaredFilters(const std::string& path, std::vector<DeclaredFilter>* filters, std::string* why) {
  textfile::TextFile file;
  if (int err = file.Open(path, textfile::Mode::kRead); err != 0) {
    *why = path + ": cannot be read: " + std::strerror(err);
    return false;
  }
  auto fail = [&](int line, const std::string& reason) {
    *why = path + ":" + std::to_string(line) + ": " + reason;
    return false;
  };
  struct Section {
    std::string name;
    int line;
  };
  std::vector<Section> open;  // BEGIN_X lines not yet closed, innermost last
  bool framed = false;        // BEGIN_SITE_CONTROL_FILE seen
  bool closed = false;        // and its END_SITE_CONTROL_FILE
  bool has_filter = false, has_oid = false;
  DeclaredFilter current;
  int number = 0;
  std::string text;
  while (file.ReadLine(&text, 1 << 20)) {
    ++number;
    // Only the final line feed is removed here. Every other control character except tab fails the
    // file with its 1-based column, so a byte 0x07 in column 3 reports "control character 0x07 in
    // column 3".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", c);
        return fail(number, std::string("control character ") + hex + " in column " + std::to_string(i + 1));
      }
    }
    std::string_view line = Trim(text);
    // Blank lines are skipped everywhere, including after END_SITE_CONTROL_FILE.
    if (line.empty()) continue;
    if (closed) return fail(number, "text after END_SITE_CONTROL_FILE");
    bool begin = line.substr(0, 6) == "BEGIN_";
    bool end = line.substr(0, 4) == "END_";
    // Taken from the stack as it stood before this line, so an END_PROPERTY_LIST line is still
    // judged as inside the list.
    bool in_list = !open.empty() && open.back().name == "PROPERTY_LIST";
    // The first nonblank line must be exactly BEGIN_SITE_CONTROL_FILE; error snippets are cut to
    // 40 characters.
    if (!framed && line != "BEGIN_SITE_CONTROL_FILE")
      return fail(number, "not a site control file: it begins with \"" + std::string(line.substr(0, 40)) +
                              "\", not BEGIN_SITE_CONTROL_FILE");
    std::string value;
    if (begin) {
      std::string name(line.substr(6));
      // No section may open inside a property list.
      if (in_list)
        return fail(number,
                    std::string(line) + " inside the property list of line " + std::to_string(open.back().line));
      open.push_back({name, number});
      framed = true;
      if (name == "PROPERTY_LIST") {
        // Each property list starts with fresh filter state, so values never carry over from one
        // list to the next.
        has_filter = has_oid = false;
        current = DeclaredFilter{};
      }
    } else if (end) {
      std::string name(line.substr(4));
      // An END_ must close the innermost open section by the same name.
      if (open.empty() || open.back().name != name) {
        return fail(number, std::string(line) + (open.empty() ? " closes nothing"
                                                              : " where BEGIN_" + open.back().name + " of line " +
                                                                    std::to_string(open.back().line) + " is open"));
      }
      open.pop_back();
      // Closing the outermost section ends the file; any later nonblank line fails.
      if (open.empty()) closed = true;
      // A list without TrapFilter is accepted and yields nothing. One with a TrapFilter but no
      // EnterpriseOID fails at the TrapFilter's line.
      if (name == "PROPERTY_LIST" && has_filter) {
        if (!has_oid)
          return fail(current.line, "trap filter " + std::to_string(current.number) + " has no <EnterpriseOID>");
        filters->push_back(current);
      }
    } else if (line.front() != '<' || line.back() != '>') {
      return fail(number,
                  line.front() == '<'
                      ? "property \"" + std::string(line.substr(0, 40)) + "\" is not closed with '>'"
                      : "\"" + std::string(line.substr(0, 40)) + "\" is neither a BEGIN_/END_ line nor a <property>");
    } else if (in_list && Property(line, "TrapFilter", &value)) {
      if (!Decimal(value, &current.number))
        return fail(number, "trap filter number \"" + value + "\" is not a decimal number");
      has_filter = true;
      current.line = number;
    } else if (in_list && Property(line, "EnterpriseOID", &value)) {
      has_oid = true;
      current.oid = value;
    } else if (in_list && Property(line, "TrapAction", &value)) {
      long action = 0;
      // Decimal rejects signs, so only 0 and 1 get through.
      if (!Decimal(value, &action) || action > 1) return fail(number, "<TrapAction " + value + "> is neither 0 nor 1");
      current.action = static_cast<int>(action);
    } else if (in_list && Property(line, "Description", &value)) {
      current.description = value;
    }
  }
  if (file.error() != 0) {
    *why = path + ": cannot be read: " + std::strerror(file.error());
    return false;
  }
  if (!framed) return fail(std::max(number, 1), "not a site control file: it holds no BEGIN_SITE_CONTROL_FILE");
  // Being framed but not closed means open still holds a section, so back() is valid here.
  if (!closed) {
    return fail(number, "the file ends inside BEGIN_" + open.back().name + " of line " +
                            std::to_string(open.back().line) + ": it is cut short (no END_SITE_CONTROL_FILE)");
  }
  return true;
}

}  // namespace sms
