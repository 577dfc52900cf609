/*
 * Parses and writes the field registration text format. ParseFieldFile splits the text at '\n',
 * numbers the lines from 1 and feeds each one to a Parser. The Parser holds the block being filled
 * as a pointer into the output vector, sets of the values and labels seen in that block, and a set
 * of the names seen in the whole file. Each '[' header closes the block before it through
 * EndBlock's checks, and Finish closes the last block. The first failure writes its line and
 * reason into the error and stops the parse.
 */
#include "platform/console/objdb/fieldfile.h"

#include <climits>
#include <cstddef>
#include <set>

#include "platform/base/ascii.h"
#include "platform/console/ovw.h"

namespace console {

const char kConsoleFields[] =
    "# The console's own fields.\n"
    "[isNode]\n"
    "type = boolean\n";

namespace {

// Upper bound in bytes for field names and enumeration labels.
constexpr std::size_t kMaxText = 255;

struct TypeName {
  int type;
  const char* name;
};
constexpr TypeName kTypeNames[] = {
    {kOVwIntegerField, "integer"},
    {kOVwBooleanField, "boolean"},
    {kOVwStringField, "string"},
    {kOVwEnumField, "enumeration"},
};

// Strips only spaces and tabs, so a CR or other control byte stays in the text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool HasControl(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

bool IsNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A value of 0 to INT_MAX written in decimal digits.
bool ParseValue(std::string_view text, int* value) {
  // Eleven or more digits are refused before the loop, and ten digits reach at most 9999999999,
  // which a long long holds. Example: "2147483648" has ten digits, reaches 2147483648, is above
  // INT_MAX and is refused.
  if (!IsNumber(text) || text.size() > 10) return false;
  long long number = 0;
  for (char c : text) number = number * 10 + (c - '0');
  if (number > INT_MAX) return false;
  *value = static_cast<int>(number);
  return true;
}

bool TypeFromName(std::string_view name, int* type) {
  for (const TypeName& t : kTypeNames) {
    if (ascii::EqualNoCase(name, t.name)) {
      *type = t.type;
      return true;
    }
  }
  return false;
}

// Why a label is refused; empty when it is fine.
std::string LabelProblem(std::string_view label) {
  if (label.empty()) return "a value has no label";
  if (label.size() > kMaxText) return "the label is longer than 255 bytes";
  if (HasControl(label)) return "the label holds a control character";
  if (IsNumber(label)) return "the label \"" + std::string(label) + "\" is a number";
  return {};
}

class Parser {
 public:
  Parser(std::vector<FieldDecl>* fields, FieldFileError* error) : fields_(fields), error_(error) {}

  bool Line(int line, std::string_view text) {
    // Trim leaves '\r' in place, so the CR of a CR LF line is dropped here first.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    text = Trim(text);
    // A line counts as a comment only when '#' or ';' is its first non-blank character. "type =
    // boolean # x" gives the type text "boolean # x", which no type name matches.
    if (text.empty() || text.front() == '#' || text.front() == ';') return true;
    if (text.front() == '[') return Header(line, text);
    if (current_ == nullptr) return Fail(line, "a line outside a field block (a block starts with [field name])");
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return Fail(line, "expected \"type = ...\" or \"VALUE = LABEL\"");
    std::string_view key = Trim(text.substr(0, equals));
    std::string_view value = Trim(text.substr(equals + 1));
    // The key is matched without regard to case, so "TYPE = string" is accepted.
    if (ascii::EqualNoCase(key, "type")) return Type(line, value);
    // A value line is taken for any field type here. A value on a field that is not an enumeration
    // is refused later, in EndBlock.
    if (IsNumber(key)) return EnumValue(line, key, value);
    if (key.empty()) return Fail(line, "a line with nothing before '='");
    return Fail(line, "unknown key \"" + std::string(key) + "\" (expected \"type\" or a value number)");
  }

  bool Finish() { return EndBlock(); }

 private:
  bool Fail(int line, std::string reason) {
    error_->line = line;
    error_->reason = std::move(reason);
    return false;
  }

  bool Header(int line, std::string_view text) {
    // The block before this one is closed first, so its errors are reported at its own line before
    // this header is checked at all.
    if (!EndBlock()) return false;
    // The line starts with '[', so a passing check leaves at least two bytes: "[]" reaches the
    // empty-name check, and "[" alone fails here.
    if (text.back() != ']') return Fail(line, "a field block's line ends with ']'");
    std::string_view name = Trim(text.substr(1, text.size() - 2));
    if (name.empty()) return Fail(line, "a field with no name");
    if (!IsValidFieldName(name)) {
      return Fail(line, "the field name \"" + std::string(name) +
                            "\" is longer than 255 bytes or holds a control character, '[', ']' or '='");
    }
    // Names are compared exactly, so "Status" and "status" are two fields.
    if (!names_.insert(std::string(name)).second) {
      return Fail(line, "the field \"" + std::string(name) + "\" is declared twice");
    }
    // Type 0 means that no type line has been read yet. The header's line is kept for the errors
    // EndBlock reports.
    fields_->push_back(FieldDecl{std::string(name), 0, {}, line});
    current_ = &fields_->back();
    first_value_line_ = 0;
    values_.clear();
    labels_.clear();
    return true;
  }

  bool Type(int line, std::string_view value) {
    // A nonzero type means this block already had a type line.
    if (current_->type != 0) return Fail(line, "the field \"" + current_->name + "\" has a second type");
    if (!TypeFromName(value, &current_->type)) {
      return Fail(line, "unknown type \"" + std::string(value) + "\" (integer, boolean, string or enumeration)");
    }
    return true;
  }

  bool EnumValue(int line, std::string_view key, std::string_view label) {
    int value = 0;
    if (!ParseValue(key, &value)) return Fail(line, "the value " + std::string(key) + " is above 2147483647");
    if (std::string problem = LabelProblem(label); !problem.empty()) return Fail(line, problem);
    if (!values_.insert(value).second) return Fail(line, "the value " + std::to_string(value) + " is declared twice");
    // Labels are kept lowercased, so "Normal" and "NORMAL" in one field collide.
    if (!labels_.insert(ascii::Lower(std::string(label))).second) {
      return Fail(line, "the label \"" + std::string(label) + "\" names two values");
    }
    // Value lines may come before the type line, so the first one's line is kept for EndBlock's
    // report when the field turns out not to be an enumeration.
    if (first_value_line_ == 0) first_value_line_ = line;
    current_->labels.emplace_back(value, std::string(label));
    return true;
  }

  bool EndBlock() {
    if (current_ == nullptr) return true;
    FieldDecl& field = *current_;
    // The block is closed before its checks run, so no block is left open after a failure.
    current_ = nullptr;
    if (field.type == 0) return Fail(field.line, "the field \"" + field.name + "\" has no \"type = ...\" line");
    if (field.type == kOVwEnumField && field.labels.empty()) {
      return Fail(field.line, "the enumeration \"" + field.name + "\" declares no value (\"VALUE = LABEL\" lines)");
    }
    if (field.type != kOVwEnumField && !field.labels.empty()) {
      return Fail(first_value_line_, "the field \"" + field.name + "\" is not an enumeration but declares values");
    }
    return true;
  }

  std::vector<FieldDecl>* fields_;
  FieldFileError* error_;
  FieldDecl* current_ = nullptr;  // in *fields_, whose growth happens only between blocks
  int first_value_line_ = 0;
  // names_ spans the whole file, while values_ and labels_ are cleared at each header.
  std::set<std::string> names_;
  std::set<int> values_;
  std::set<std::string> labels_;
};

}  // namespace

bool IsValidFieldName(std::string_view name) {
  if (name.empty() || name.size() > kMaxText || HasControl(name)) return false;
  // The parser trims names itself, so this check matters to callers passing text straight through.
  // " a" and "a " are refused.
  if (name != Trim(name)) return false;
  return name.find_first_of("[]=") == std::string_view::npos;
}

bool ParseFieldFile(std::string_view text, std::vector<FieldDecl>* fields, FieldFileError* error) {
  // On failure, *fields keeps the blocks read up to the bad line.
  fields->clear();
  Parser parser(fields, error);
  int line = 0;
  while (!text.empty()) {
    ++line;
    std::size_t end = text.find('\n');
    std::string_view one = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!parser.Line(line, one)) return false;
  }
  return parser.Finish();
}

std::string FormatFieldFile(const std::vector<FieldDecl>& fields) {
  std::string out;
  for (const FieldDecl& field : fields) {
    // Blocks are separated by one blank line, which the parser skips when reading them back.
    if (!out.empty()) out += '\n';
    out += "[" + field.name + "]\ntype = " + FieldTypeName(field.type) + "\n";
    for (const auto& [value, label] : field.labels) out += std::to_string(value) + " = " + label + "\n";
  }
  return out;
}

const char* FieldTypeName(int type) {
  for (const TypeName& t : kTypeNames) {
    if (t.type == type) return t.name;
  }
  // "?" is no type name TypeFromName accepts, so such a field does not parse back.
  return "?";
}

}  // namespace console
