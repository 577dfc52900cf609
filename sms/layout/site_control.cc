#include "sms/layout/site_control.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/textfile/textfile.h"

namespace sms {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "<Name text>" gives text (after one blank); nullopt-like false otherwise.
bool Property(std::string_view line, std::string_view name, std::string* value) {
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
  bool in_list = false;
  int list_line = 0;
  bool has_filter = false, has_oid = false;
  DeclaredFilter current;
  int number = 0;
  std::string text;
  while (file.ReadLine(&text, 1 << 20)) {
    ++number;
    std::string_view line = Trim(text);
    std::string value;
    if (line == "BEGIN_PROPERTY_LIST") {
      if (in_list)
        return fail(number, "BEGIN_PROPERTY_LIST inside the property list of line " + std::to_string(list_line));
      in_list = true;
      list_line = number;
      has_filter = has_oid = false;
      current = DeclaredFilter{};
    } else if (line == "END_PROPERTY_LIST") {
      if (!in_list) return fail(number, "END_PROPERTY_LIST without BEGIN_PROPERTY_LIST");
      in_list = false;
      if (has_filter) {
        if (!has_oid)
          return fail(current.line, "trap filter " + std::to_string(current.number) + " has no <EnterpriseOID>");
        filters->push_back(current);
      }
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
  if (in_list) return fail(list_line, "property list is not closed with END_PROPERTY_LIST");
  return true;
}

}  // namespace sms
