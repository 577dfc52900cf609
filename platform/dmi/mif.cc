/*
 * Parses MIF text into dmi::Component values. A Lexer turns the bytes into words, quoted texts,
 * numbers and punctuation, each tagged with its line. A Parser then walks the nested Start/End
 * blocks, always holding one token of lookahead. The first problem found throws a Refusal;
 * ParseMif catches it and turns it into a MifError with file, line and reason, so a file is either
 * taken whole or not at all. Within one component, named enums and keyed table templates are kept
 * as they are parsed and only later blocks may use them. An attribute's Value is held as a token
 * until its Type is known, then converted.
 */
#include "platform/dmi/mif.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "platform/base/ascii.h"

namespace dmi {
namespace {

using ascii::EqualNoCase;

// The underscore counts as a letter, so words may start with it.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Used in error messages. Printable ASCII other than space is shown in quotes; any other byte is
// shown in hex, so a tab appears as 0x09.
std::string Shown(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", u);
  return text;
}

// kEnd marks the end of the input, and Next keeps returning it once the text is used up.
enum class Kind { kWord, kText, kNumber, kPunct, kEnd };

// One lexed token, always copied by value. The parser keeps the current one in tok_, and a pending
// attribute keeps one until its Value is converted.
struct Token {
  Kind kind = Kind::kEnd;
  std::string text;         // word, unescaped text, or the punctuation character
  // For a number above 2^63 - 1 written in hex, this holds the same 64 bits and so reads as
  // negative; negative records the minus sign apart from this.
  std::int64_t number = 0;  // kNumber
  bool negative = false;
  bool hex = false;  // kNumber written in hexadecimal
  // The line where the token starts, or for kEnd the last line that held a token.
  int line = 0;
};

// Thrown inside the parser only, caught by ParseMif: the first error ends the
// parse, so unwinding is the plain way back out.
struct Refusal {
  int line;
  std::string reason;
};

// Marked noreturn so paths that end in a refusal, such as the end of Next, need no return
// statement.
[[noreturn]] void Refuse(int line, std::string reason) { throw Refusal{line, std::move(reason)}; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Dispatches on the first byte after blanks and comments: a quote starts text, a digit or a
  // minus before a digit starts a number, a letter starts a word, and one of the listed characters
  // is punctuation. Anything else is refused.
  Token Next() {
    SkipBlanks();
    Token t;
    // The end of the file is reported at the last line that holds anything.
    t.line = pos_ >= text_.size() ? last_line_ : line_;
    if (pos_ >= text_.size()) return t;
    // Remembered so that an unclosed block at the end of the file is reported at its last real
    // line, not past trailing blank lines.
    last_line_ = line_;
    char c = text_[pos_];
    if (c == '"') return Text(t);
    if (IsDigit(c) || (c == '-' && pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]))) return Number(t);
    // Words may contain digits and '-' after the first character, so Read-Only and Counter64 are
    // each one word.
    if (IsAlpha(c)) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && (IsAlpha(text_[pos_]) || IsDigit(text_[pos_]) || text_[pos_] == '-')) ++pos_;
      t.kind = Kind::kWord;
      t.text = std::string(text_.substr(start, pos_ - start));
      return t;
    }
    // strchr also matches the string's terminating NUL, so the explicit check keeps a NUL byte
    // from being taken as punctuation.
    if (std::strchr("=,{}()*", c) != nullptr && c != '\0') {
      ++pos_;
      t.kind = Kind::kPunct;
      t.text = std::string(1, c);
      return t;
    }
    Refuse(line_, "unexpected character " + Shown(c));
  }

 private:
  // Blank characters and // comments up to the end of the line are skipped. Only '\n' advances the
  // line count, so a bare '\r' does not start a new line.
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Builds the unescaped bytes in t.text. An escape yields one byte: a named escape, \x with one
  // or two hex digits, or one to three octal digits.
  Token Text(Token t) {
    ++pos_;  // the opening quote
    t.kind = Kind::kText;
    while (true) {
      // Running out of text is reported at the line where the text started, which is the most
      // useful place to look.
      if (pos_ >= text_.size()) Refuse(t.line, "quoted text is not closed");
      char c = text_[pos_++];
      if (c == '"') break;
      if (c == '\n' || c == '\r') Refuse(line_, "line ends inside quoted text");
      if (c == '\\') {
        if (pos_ >= text_.size()) Refuse(t.line, "quoted text is not closed");
        char e = text_[pos_++];
        // The one-character escapes, and what each stands for.
        static constexpr std::string_view kEscapes = "\\\"'abfnrtv";
        static constexpr std::string_view kMeanings = "\\\"'\a\b\f\n\r\t\v";
        if (std::size_t at = kEscapes.find(e); at != std::string_view::npos) {
          t.text += kMeanings[at];
        } else if (e == 'x') {
          int v = 0, n = 0;
          while (n < 2 && pos_ < text_.size() && IsHex(text_[pos_])) v = v * 16 + HexValue(text_[pos_++]), ++n;
          if (n == 0) Refuse(line_, "\\x without hex digits in quoted text");
          t.text += static_cast<char>(v);
        } else if (e >= '0' && e <= '7') {
          int v = e - '0', n = 1;
          while (n < 3 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7') {
            v = v * 8 + (text_[pos_++] - '0');
            ++n;
          }
          // Three octal digits can reach \777, which is 511; anything above 255 cannot be one
          // byte, so \400 is refused while \377 is kept.
          if (v > 0xFF) Refuse(line_, "octal escape above \\377 in quoted text");
          t.text += static_cast<char>(v);
        } else {
          Refuse(line_, "unknown escape \\" + std::string(1, e) + " in quoted text");
        }
      } else {
        t.text += c;
      }
      // Checked after every byte, so an overlong text is refused as soon as it passes the limit
      // rather than after it is read whole.
      if (t.text.size() > kMaxMifTextBytes) Refuse(t.line, "quoted text longer than 65536 bytes");
    }
    return t;
  }

  // Reads an optional minus, then decimal digits or 0x with hex digits. t.text gets the digits
  // alone, without the sign or 0x prefix.
  Token Number(Token t) {
    t.kind = Kind::kNumber;
    if (text_[pos_] == '-') {
      t.negative = true;
      ++pos_;
    }
    std::uint64_t v = 0;
    bool overflow = false;
    std::size_t start = pos_;
    int base = 10;
    // A leading 0 without x stays decimal, so 010 is ten.
    if (text_[pos_] == '0' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
      base = 16;
      t.hex = true;
      pos_ += 2;
      start = pos_;
    }
    // HexValue also serves decimal digits, because for '0' to '9' it returns the digit's value.
    while (pos_ < text_.size() && (base == 16 ? IsHex(text_[pos_]) : IsDigit(text_[pos_]))) {
      std::uint64_t d = static_cast<std::uint64_t>(HexValue(text_[pos_]));
      // The test is made before multiplying, so a value that would wrap is flagged. Digits keep
      // being consumed so the refusal comes after the whole literal, at the token's line.
      if (v > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<std::uint64_t>(base)) overflow = true;
      v = v * static_cast<std::uint64_t>(base) + d;
      ++pos_;
    }
    // Only reachable after 0x, since a decimal number always starts with a digit.
    if (pos_ == start) Refuse(line_, "0x without hex digits");
    // A digit or letter right after the number, as in 12ab or 0x1g, means the literal is malformed
    // rather than two tokens.
    if (pos_ < text_.size() && (IsAlpha(text_[pos_]) || IsDigit(text_[pos_]))) {
      Refuse(line_, "malformed number");
    }
    // Held as a signed 64-bit number: the largest magnitude is 2^63 (for
    // -2^63); unsigned 64-bit counters above 2^63 - 1 are written in hex.
    std::uint64_t limit = t.negative ? (std::uint64_t{1} << 63) : std::numeric_limits<std::uint64_t>::max();
    if (overflow || v > limit) Refuse(t.line, "number out of range");
    // Negation is done in unsigned arithmetic. For -5, 0 - 5 wraps to 2^64 - 5, which converts to
    // -5; for -2^63 it gives the lowest int64.
    t.number = t.negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    t.text = std::string(text_.substr(start, pos_ - start));
    return t;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int last_line_ = 1;
};

// A component-level or inline enum. The type defaults to Integer unless the block's Type chooses
// Counter or Gauge.
struct EnumDef {
  std::string name;
  std::uint32_t type = kDmiInteger;
  std::vector<EnumItem> items;
};

// Lets Value come before Type inside an Attribute block: the raw token waits here until GroupBlock
// converts it.
struct PendingAttribute {
  Attribute attribute;
  std::optional<Token> value;  // converted once the type is known
  int line = 0;
  bool has_type = false;
  // Set by "Value = Unsupported"; GroupBlock then overrides the attribute's Access.
  bool unsupported = false;  // Value = unsupported
};

// The value a cell holds when nothing gives it one.
Value ZeroValue(std::uint32_t type) {
  Value v;
  v.type = type;
  // Every type except Date keeps Value's defaults. A Date gets a fixed string of the 25-character
  // date layout.
  if (type == kDmiDate) v.bytes = "00000000000000.000000+000";
  return v;
}

// A recursive descent parser. Each block method is entered just after its "Start X" words and
// returns just after its "End X". enums_ and templates_ hold what the current component has
// defined so far.
class Parser {
 public:
  // Reads the first token at once, so tok_ always holds the token under consideration.
  explicit Parser(std::string_view text) : lex_(text) { Advance(); }

  // Takes any number of components one after another. A Language statement is checked for form,
  // but its text is not kept.
  void File(std::vector<Component>* out) {
    while (tok_.kind != Kind::kEnd) {
      if (IsWord("Language")) {
        Advance();
        ExpectPunct("=");
        ExpectText("Language");
        continue;
      }
      if (IsWord("Start")) {
        int line = tok_.line;
        Advance();
        if (!IsWord("Component")) Refuse(tok_.line, "expected Start Component, found " + Describe(tok_));
        Advance();
        out->push_back(ComponentBlock(line));
        continue;
      }
      Refuse(tok_.line, "expected Start Component, found " + Describe(tok_));
    }
  }

 private:
  // ---- tokens

  void Advance() { tok_ = lex_.Next(); }
  bool IsWord(const char* w) const { return tok_.kind == Kind::kWord && EqualNoCase(tok_.text, w); }
  bool IsPunct(const char* p) const { return tok_.kind == Kind::kPunct && tok_.text == p; }

  // Words and punctuation are quoted as written. Texts and numbers are named by their kind only,
  // so error messages never repeat long or odd content.
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Kind::kWord:
        return "'" + t.text + "'";
      case Kind::kText:
        return "a quoted text";
      case Kind::kNumber:
        return "a number";
      case Kind::kPunct:
        return "'" + t.text + "'";
      case Kind::kEnd:
        break;
    }
    return "the end of the file";
  }

  void ExpectPunct(const char* p) {
    if (!IsPunct(p)) Refuse(tok_.line, std::string("expected '") + p + "', found " + Describe(tok_));
    Advance();
  }

  std::string ExpectText(const char* what) {
    if (tok_.kind != Kind::kText)
      Refuse(tok_.line, std::string(what) + " needs a quoted text, found " + Describe(tok_));
    std::string s = tok_.text;
    Advance();
    return s;
  }

  // An ID must be from 1 to the largest 32-bit unsigned value; 0, negatives and larger numbers are
  // refused.
  DmiId ExpectId(const char* what) {
    if (tok_.kind != Kind::kNumber) Refuse(tok_.line, std::string(what) + " needs a number, found " + Describe(tok_));
    if (tok_.number < 1 || tok_.number > std::numeric_limits<std::uint32_t>::max()) {
      Refuse(tok_.line, std::string(what) + " must be between 1 and 4294967295");
    }
    auto id = static_cast<DmiId>(tok_.number);
    Advance();
    return id;
  }

  // "End <block>" after the word End.
  void ExpectEnd(const char* block, int start_line) {
    // The error line is the line of End, not of the word that follows it.
    int line = tok_.line;
    Advance();
    if (!IsWord(block)) {
      Refuse(line, std::string("expected End ") + block + " for the Start " + block + " at line " +
                       std::to_string(start_line) + ", found End " +
                       (tok_.kind == Kind::kWord ? tok_.text : Describe(tok_)));
    }
    Advance();
  }

  // Called at the top of every block loop, so reaching the end of the file inside a block names
  // the line where that block started.
  void Unclosed(const char* block, int start_line) {
    if (tok_.kind == Kind::kEnd) {
      Refuse(tok_.line,
             std::string("Start ") + block + " at line " + std::to_string(start_line) + " has no End " + block);
    }
  }

  // A statement "Keyword =": returns the keyword, positioned at the value.
  std::string Statement(const char* block) {
    // Every statement begins with a word. A number or text here means an item that does not belong
    // in this block.
    if (tok_.kind != Kind::kWord) Refuse(tok_.line, std::string("unexpected ") + Describe(tok_) + " in " + block);
    std::string word = tok_.text;
    Advance();
    ExpectPunct("=");
    return word;
  }

  // Refuses a keyword given a second time within the same block.
  static void Once(bool* seen, const std::string& keyword, int line) {
    if (*seen) Refuse(line, keyword + " given twice");
    *seen = true;
  }

  // ---- blocks

  Component ComponentBlock(int start_line) {
    Component c;
    bool has_name = false, has_desc = false, has_pragma = false;
    // Enums and templates do not carry over from one component to the next, so a Table may only
    // use a template defined earlier in its own component.
    enums_.clear();
    templates_.clear();
    while (true) {
      Unclosed("Component", start_line);
      int line = tok_.line;
      if (IsWord("End")) {
        ExpectEnd("Component", start_line);
        break;
      }
      if (IsWord("Start")) {
        Advance();
        int block_line = line;
        if (IsWord("Group")) {
          Advance();
          GroupBlock(block_line, &c);
        } else if (IsWord("Table")) {
          Advance();
          TableBlock(block_line, &c);
        } else if (IsWord("Enum")) {
          Advance();
          EnumDef e = EnumBlock(block_line, true);
          // Enum names are compared without regard to case, the same way TypeStatement looks them
          // up.
          for (const auto& other : enums_) {
            if (EqualNoCase(other.name, e.name)) Refuse(block_line, "enum \"" + e.name + "\" defined twice");
          }
          enums_.push_back(std::move(e));
        } else if (IsWord("Path")) {
          Refuse(line, "Path blocks are not supported: every value must be given in the file");
        } else {
          Refuse(tok_.line,
                 "unexpected Start " + (tok_.kind == Kind::kWord ? tok_.text : Describe(tok_)) + " in Component");
        }
        continue;
      }
      std::string key = Statement("Component");
      if (EqualNoCase(key, "Name")) {
        Once(&has_name, "Name", line);
        c.name = ExpectText("Name");
      } else if (EqualNoCase(key, "Description")) {
        Once(&has_desc, "Description", line);
        c.description = ExpectText("Description");
      } else if (EqualNoCase(key, "Pragma")) {
        Once(&has_pragma, "Pragma", line);
        c.pragma = ExpectText("Pragma");
      } else {
        Refuse(line, "unknown statement " + key + " in Component");
      }
    }
    // A Name statement given as "" passes the first check and is refused by the second.
    if (!has_name) Refuse(start_line, "Component has no Name");
    if (c.name.empty()) Refuse(start_line, "Component Name is empty");
    return c;
  }

  void AddGroup(Component* c, Group g, int line) {
    if (c->FindGroup(g.id) != nullptr) Refuse(line, "group ID " + std::to_string(g.id) + " used twice");
    c->groups.push_back(std::move(g));
  }

  // A group with an ID is added to the component. One without an ID but with a Key becomes a table
  // template, which is never served itself and is only copied by TableBlock.
  void GroupBlock(int start_line, Component* c) {
    Group g;
    bool has_name = false, has_class = false, has_id = false, has_key = false, has_desc = false, has_pragma = false;
    int key_line = 0;
    std::vector<PendingAttribute> pending;
    while (true) {
      Unclosed("Group", start_line);
      int line = tok_.line;
      if (IsWord("End")) {
        ExpectEnd("Group", start_line);
        break;
      }
      if (IsWord("Start")) {
        Advance();
        if (!IsWord("Attribute")) {
          Refuse(tok_.line,
                 "unexpected Start " + (tok_.kind == Kind::kWord ? tok_.text : Describe(tok_)) + " in Group");
        }
        Advance();
        PendingAttribute a = AttributeBlock(line);
        // Attribute IDs only need to be unique within their group.
        for (const auto& other : pending) {
          if (other.attribute.id == a.attribute.id) {
            Refuse(line, "attribute ID " + std::to_string(a.attribute.id) + " used twice in the group");
          }
        }
        pending.push_back(std::move(a));
        continue;
      }
      std::string key = Statement("Group");
      if (EqualNoCase(key, "Name")) {
        Once(&has_name, "Name", line);
        g.name = ExpectText("Name");
      } else if (EqualNoCase(key, "Class")) {
        Once(&has_class, "Class", line);
        g.class_name = ExpectText("Class");
      } else if (EqualNoCase(key, "ID")) {
        Once(&has_id, "ID", line);
        g.id = ExpectId("ID");
      } else if (EqualNoCase(key, "Key")) {
        Once(&has_key, "Key", line);
        key_line = line;
        g.keys.push_back(ExpectId("Key"));
        // Key takes one or more IDs separated by commas, and naming the same attribute twice is
        // refused.
        while (IsPunct(",")) {
          Advance();
          DmiId k = ExpectId("Key");
          for (DmiId other : g.keys) {
            if (other == k) Refuse(line, "key attribute " + std::to_string(k) + " named twice");
          }
          g.keys.push_back(k);
        }
      } else if (EqualNoCase(key, "Description")) {
        Once(&has_desc, "Description", line);
        g.description = ExpectText("Description");
      } else if (EqualNoCase(key, "Pragma")) {
        Once(&has_pragma, "Pragma", line);
        g.pragma = ExpectText("Pragma");
      } else {
        Refuse(line, "unknown statement " + key + " in Group");
      }
    }
    if (!has_name) Refuse(start_line, "Group has no Name");
    if (!has_class) Refuse(start_line, "Group \"" + g.name + "\" has no Class");
    // A template always has at least one key, because a group with neither an ID nor a Key is
    // refused here; TableBlock's row key check relies on this.
    if (!has_id && !has_key)
      Refuse(start_line, "Group \"" + g.name + "\" has no ID (only a table template with a Key may leave it out)");
    if (pending.empty()) Refuse(start_line, "Group \"" + g.name + "\" has no attributes");
    // In a group without a Key, each readable attribute needs a Value. In a keyed group the Value
    // is only a default for table row cells.
    bool plain = !has_key;
    for (auto& p : pending) {
      Attribute& a = p.attribute;
      // Conversion happens here, once the whole Attribute block has been read, because Type may
      // follow Value.
      if (p.unsupported) {
        // Value = unsupported: the attribute cannot be read; its cells in a
        // table hold the type's zero value.
        a.access = kDmiUnsupportedAccess;
        a.value = ZeroValue(a.type);
      } else if (p.value && a.access == kDmiWriteOnly && p.value->kind == Kind::kText && p.value->text.empty() &&
                 a.type != kDmiDisplayString && a.type != kDmiOctetStringType) {
        // A write-only attribute is never read: "" stands for no value.
        a.value = ZeroValue(a.type);
      } else if (p.value) {
        a.value = ConvertValue(*p.value, a);
      }
      bool readable = a.access == kDmiReadOnly || a.access == kDmiReadWrite;
      if (plain && readable && !a.value) {
        Refuse(p.line, "attribute " + std::to_string(a.id) + " (\"" + a.name + "\") has no Value");
      }
      g.attributes.push_back(std::move(a));
    }
    // Checked after all attributes are known, since a Key statement may come before the attributes
    // it names; the error points to the Key line.
    for (DmiId k : g.keys) {
      if (g.AttributeIndex(k) < 0)
        Refuse(key_line, "Key names attribute " + std::to_string(k) + ", which the group does not have");
    }
    if (has_id) {
      AddGroup(c, std::move(g), start_line);
    } else {
      // Template classes are compared exactly, just as TableBlock compares them when it looks one
      // up.
      for (const auto& t : templates_) {
        if (t.class_name == g.class_name) Refuse(start_line, "two table templates with Class \"" + g.class_name + "\"");
      }
      templates_.push_back(std::move(g));
    }
  }

  PendingAttribute AttributeBlock(int start_line) {
    PendingAttribute p;
    p.line = start_line;
    Attribute& a = p.attribute;
    bool has_name = false, has_id = false, has_access = false, has_storage = false, has_value = false, has_desc = false,
         has_pragma = false;
    while (true) {
      Unclosed("Attribute", start_line);
      int line = tok_.line;
      if (IsWord("End")) {
        ExpectEnd("Attribute", start_line);
        break;
      }
      std::string key = Statement("Attribute");
      if (EqualNoCase(key, "Name")) {
        Once(&has_name, "Name", line);
        a.name = ExpectText("Name");
      } else if (EqualNoCase(key, "ID")) {
        Once(&has_id, "ID", line);
        a.id = ExpectId("ID");
      } else if (EqualNoCase(key, "Description")) {
        Once(&has_desc, "Description", line);
        a.description = ExpectText("Description");
      } else if (EqualNoCase(key, "Pragma")) {
        Once(&has_pragma, "Pragma", line);
        a.pragma = ExpectText("Pragma");
      } else if (EqualNoCase(key, "Access")) {
        Once(&has_access, "Access", line);
        // The access words are matched without regard to case, as with every keyword.
        if (IsWord("Read-Only")) {
          a.access = kDmiReadOnly;
        } else if (IsWord("Read-Write")) {
          a.access = kDmiReadWrite;
        } else if (IsWord("Write-Only")) {
          a.access = kDmiWriteOnly;
        } else if (IsWord("Unsupported")) {
          a.access = kDmiUnsupportedAccess;
        } else {
          Refuse(line, "Access must be Read-Only, Read-Write, Write-Only or Unsupported, found " + Describe(tok_));
        }
        Advance();
      } else if (EqualNoCase(key, "Storage")) {
        Once(&has_storage, "Storage", line);
        if (IsWord("Common")) {
          a.storage = kDmiCommon;
        } else if (IsWord("Specific")) {
          a.storage = kDmiSpecific;
        } else {
          Refuse(line, "Storage must be Common or Specific, found " + Describe(tok_));
        }
        Advance();
      } else if (EqualNoCase(key, "Type")) {
        Once(&p.has_type, "Type", line);
        TypeStatement(line, &a);
      } else if (EqualNoCase(key, "Value")) {
        Once(&has_value, "Value", line);
        // Checked before the kind test so that "*" gets its own message.
        if (IsPunct("*")) Refuse(line, "values from instrumentation (\"*\") are not supported");
        if (IsWord("Unsupported")) {
          p.unsupported = true;
          Advance();
          // There is no token to keep. The attribute's access is set from this flag once the group
          // ends.
          continue;
        }
        if (tok_.kind != Kind::kNumber && tok_.kind != Kind::kText) {
          Refuse(line, "Value needs a number or a quoted text, found " + Describe(tok_));
        }
        p.value = tok_;
        Advance();
      } else {
        Refuse(line, "unknown statement " + key + " in Attribute");
      }
    }
    if (!has_name) Refuse(start_line, "Attribute has no Name");
    if (!has_id) Refuse(start_line, "Attribute \"" + a.name + "\" has no ID");
    if (!p.has_type) Refuse(start_line, "Attribute \"" + a.name + "\" has no Type");
    return p;
  }

  // A Type can be an inline "Start Enum" block, a quoted name of a component enum, a built-in type
  // word, a sized string type, or a bare enum name. A built-in type word wins over an enum with
  // the same name.
  void TypeStatement(int line, Attribute* a) {
    if (IsWord("Start")) {
      Advance();
      if (!IsWord("Enum")) Refuse(tok_.line, "expected Start Enum after Type =, found " + Describe(tok_));
      Advance();
      EnumDef e = EnumBlock(line, false);
      a->type = e.type;
      a->enumerated = true;
      a->enums = std::move(e.items);
      return;
    }
    if (tok_.kind == Kind::kText) {
      for (const auto& e : enums_) {
        if (EqualNoCase(e.name, tok_.text)) {
          a->type = e.type;
          a->enumerated = true;
          a->enums = e.items;
          Advance();
          return;
        }
      }
      Refuse(line, "Type names the enum \"" + tok_.text + "\", which the component does not define (before this line)");
    }
    if (tok_.kind != Kind::kWord) Refuse(line, "Type needs a type name, found " + Describe(tok_));
    std::string name = tok_.text;
    if (std::uint32_t t = PlainType(name); t != 0) {
      a->type = t;
      Advance();
      return;
    }
    if (EqualNoCase(name, "String") || EqualNoCase(name, "DisplayString") || EqualNoCase(name, "OctetString")) {
      // String is taken as DisplayString; the size in parentheses becomes max_size.
      a->type = EqualNoCase(name, "OctetString") ? kDmiOctetStringType : kDmiDisplayString;
      Advance();
      ExpectPunct("(");
      // A quoted text in place of the size is also refused here.
      if (tok_.kind != Kind::kNumber || tok_.number < 1 || tok_.number > static_cast<std::int64_t>(kMaxMifTextBytes)) {
        Refuse(line, name + "(n) needs a size from 1 to 65536");
      }
      a->max_size = static_cast<std::uint32_t>(tok_.number);
      Advance();
      ExpectPunct(")");
      return;
    }
    for (const auto& e : enums_) {
      if (EqualNoCase(e.name, name)) {
        a->type = e.type;
        a->enumerated = true;
        a->enums = e.items;
        Advance();
        return;
      }
    }
    Refuse(line, "unknown Type " + name);
  }

  static std::uint32_t PlainType(const std::string& name) {
    if (EqualNoCase(name, "Counter")) return kDmiCounter;
    if (EqualNoCase(name, "Counter64")) return kDmiCounter64;
    if (EqualNoCase(name, "Gauge")) return kDmiGauge;
    if (EqualNoCase(name, "Integer") || EqualNoCase(name, "Int")) return kDmiInteger;
    if (EqualNoCase(name, "Integer64") || EqualNoCase(name, "Int64")) return kDmiInteger64;
    if (EqualNoCase(name, "Date")) return kDmiDate;
    return 0;
  }

  // After "Start Enum". Items are "number = text"; a component's enum needs
  // a Name; Type may choose Integer, Counter or Gauge.
  EnumDef EnumBlock(int start_line, bool named) {
    EnumDef e;
    bool has_name = false, has_type = false;
    while (true) {
      Unclosed("Enum", start_line);
      int line = tok_.line;
      if (IsWord("End")) {
        ExpectEnd("Enum", start_line);
        break;
      }
      if (tok_.kind == Kind::kNumber) {
        std::int64_t v = tok_.number;
        // Tokens are 64-bit, but enum items are stored as 32-bit signed values, so anything
        // outside that range is refused.
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
          Refuse(line, "enum value out of the 32-bit range");
        }
        Advance();
        ExpectPunct("=");
        std::string text = ExpectText("An enum item");
        e.items.push_back(EnumItem{std::move(text), static_cast<std::int32_t>(v)});
        continue;
      }
      std::string key = Statement("Enum");
      if (EqualNoCase(key, "Name")) {
        Once(&has_name, "Name", line);
        e.name = ExpectText("Name");
      } else if (EqualNoCase(key, "Type")) {
        Once(&has_type, "Type", line);
        if (IsWord("Integer") || IsWord("Int")) {
          e.type = kDmiInteger;
        } else if (IsWord("Counter")) {
          e.type = kDmiCounter;
        } else if (IsWord("Gauge")) {
          e.type = kDmiGauge;
        } else {
          Refuse(line, "an enum's Type must be Integer, Counter or Gauge, found " + Describe(tok_));
        }
        Advance();
      } else {
        Refuse(line, "unknown statement " + key + " in Enum");
      }
    }
    // An inline enum under Type needs no Name; named is false for it.
    if (named && (!has_name || e.name.empty())) Refuse(start_line, "a component's Enum needs a Name");
    if (e.items.empty()) Refuse(start_line, "Enum has no items");
    // Counter and Gauge enums may not hold negative items; only Integer enums may.
    if (e.type != kDmiInteger) {
      for (const auto& item : e.items) {
        if (item.value < 0) Refuse(start_line, "a negative item in an enum of unsigned Type");
      }
    }
    return e;
  }

  // Rows are only collected as tokens while the block is read. They are converted after End,
  // against the attributes of the template whose Class matches.
  void TableBlock(int start_line, Component* c) {
    std::string name, class_name, description;
    DmiId id = 0;
    bool has_name = false, has_class = false, has_id = false, has_desc = false;
    std::vector<std::pair<int, std::vector<std::optional<Token>>>> rows;
    while (true) {
      Unclosed("Table", start_line);
      int line = tok_.line;
      if (IsWord("End")) {
        ExpectEnd("Table", start_line);
        break;
      }
      if (IsPunct("{")) {
        // The Class must be given before the first row, even though rows are converted only after
        // the whole block is read.
        if (!has_class) Refuse(line, "a Table's Class must come before its rows");
        Advance();
        rows.emplace_back(line, RowCells(line));
        continue;
      }
      std::string key = Statement("Table");
      if (EqualNoCase(key, "Name")) {
        Once(&has_name, "Name", line);
        name = ExpectText("Name");
      } else if (EqualNoCase(key, "Class")) {
        Once(&has_class, "Class", line);
        class_name = ExpectText("Class");
      } else if (EqualNoCase(key, "ID")) {
        Once(&has_id, "ID", line);
        id = ExpectId("ID");
      } else if (EqualNoCase(key, "Description")) {
        Once(&has_desc, "Description", line);
        description = ExpectText("Description");
      } else {
        Refuse(line, "unknown statement " + key + " in Table");
      }
    }
    if (!has_class) Refuse(start_line, "Table has no Class");
    if (!has_id) Refuse(start_line, "Table has no ID");
    const Group* tmpl = nullptr;
    for (const auto& t : templates_) {
      // Templates' Classes are unique, so at most one template can match.
      if (t.class_name == class_name) tmpl = &t;
    }
    if (tmpl == nullptr) {
      Refuse(start_line, "no table template (a Group with a Key and no ID) with Class \"" + class_name +
                             "\" comes before this Table");
    }
    // The table is a copy of the template, so several Tables may share one template; only the ID
    // and, when given, Name and Description differ.
    Group g = *tmpl;
    g.id = id;
    if (has_name) g.name = name;
    if (has_desc) g.description = description;
    for (auto& [line, cells] : rows) {
      // A row may give fewer cells than the group has attributes. The missing cells at the end
      // take the attributes' defaults.
      if (cells.size() > g.attributes.size()) {
        Refuse(line, "row has " + std::to_string(cells.size()) + " values, the table's group has " +
                         std::to_string(g.attributes.size()) + " attributes");
      }
      Row row;
      for (std::size_t i = 0; i < g.attributes.size(); ++i) {
        const Attribute& a = g.attributes[i];
        if (i < cells.size() && cells[i]) {
          row.cells.push_back(ConvertValue(*cells[i], a));
        } else if (a.value) {
          row.cells.push_back(*a.value);
        } else {
          Refuse(line, "row gives no value for attribute " + std::to_string(a.id) + " (\"" + a.name +
                           "\"), which has no default Value");
        }
      }
      // Each new row is compared with every earlier row on the key cells only. With Key = 1, the
      // rows {1, "a"} and {1, "b"} are refused as duplicates.
      for (const auto& other : g.rows) {
        bool same = true;
        for (DmiId k : g.keys) {
          // The cast is sound because GroupBlock checked that each key names an attribute.
          auto at = static_cast<std::size_t>(g.AttributeIndex(k));
          same = same && other.cells[at] == row.cells[at];
        }
        if (same) Refuse(line, "two rows with the same key values");
      }
      g.rows.push_back(std::move(row));
    }
    AddGroup(c, std::move(g), start_line);
  }

  // After "{": cells separated by commas up to "}"; an empty cell is none.
  std::vector<std::optional<Token>> RowCells(int line) {
    std::vector<std::optional<Token>> cells;
    if (IsPunct("}")) {
      Advance();
      return cells;
    }
    while (true) {
      if (tok_.kind == Kind::kEnd) Refuse(line, "row is not closed with '}'");
      if (IsPunct(",") || IsPunct("}")) {
        cells.emplace_back();
      } else if (tok_.kind == Kind::kNumber || tok_.kind == Kind::kText) {
        cells.emplace_back(tok_);
        Advance();
      } else if (IsWord("Unsupported")) {
        cells.emplace_back();
        Advance();
      } else {
        Refuse(tok_.line, "a row value must be a number or a quoted text, found " + Describe(tok_));
      }
      if (IsPunct("}")) {
        Advance();
        return cells;
      }
      if (!IsPunct(",")) Refuse(tok_.line, "expected ',' or '}' in a row, found " + Describe(tok_));
      Advance();
    }
  }

  // The value of a token for an attribute, refused when it does not fit the
  // attribute's type.
  static Value ConvertValue(const Token& t, const Attribute& a) {
    Value v;
    v.type = a.type;
    std::string what = "value of attribute " + std::to_string(a.id) + " (\"" + a.name + "\")";
    if (IntegerType(a.type)) {
      if (t.kind == Kind::kText) {
        if (!a.enumerated) Refuse(t.line, what + " must be a number");
        for (const auto& item : a.enums) {
          // Item names match without regard to case. The first matching item wins.
          if (EqualNoCase(item.name, t.text)) {
            v.number = item.value;
            return v;
          }
        }
        Refuse(t.line, what + ": \"" + t.text + "\" is not one of its enum items");
      }
      v.number = t.number;
      // Counter64 may be written up to 2^64 - 1 in hex; it is kept as the
      // same 64 bits.
      if (a.type == kDmiCounter64 && t.negative) Refuse(t.line, what + " must not be negative");
      // Integer64 in hexadecimal is its 64 bits, as Counter64.
      bool bits64 = a.type == kDmiCounter64 || (a.type == kDmiInteger64 && t.hex);
      // A plain positive literal above 2^63 - 1 reads as negative here. For example, decimal
      // 9223372036854775808 given to an Integer64 is refused, while the same value in hex keeps
      // its bits.
      if (!bits64 && !t.negative && t.number < 0) {
        Refuse(t.line, what + " is out of range for " + TypeName(a.type, 0));
      }
      if (!FitsType(v, a.type, a.max_size)) Refuse(t.line, what + " is out of range for " + TypeName(a.type, 0));
      return v;
    }
    if (t.kind != Kind::kText) Refuse(t.line, what + " must be a quoted text");
    v.bytes = t.text;
    // A Date must have exactly kDateLength bytes; other strings are checked against max_size by
    // FitsType.
    if (a.type == kDmiDate && v.bytes.size() != kDateLength) {
      Refuse(t.line, what + ": a Date has 25 characters (yyyymmddHHMMSS.uuuuuu+ooo)");
    }
    if (!FitsType(v, a.type, a.max_size)) {
      Refuse(t.line, what + " is longer than " + TypeName(a.type, a.max_size));
    }
    return v;
  }

  Lexer lex_;
  Token tok_;
  std::vector<EnumDef> enums_;
  std::vector<Group> templates_;
};

}  // namespace

// Without a known line, the number is left out: "path: reason" instead of "path:12: reason".
std::string MifError::Text() const {
  if (line <= 0) return file + ": " + reason;
  return file + ":" + std::to_string(line) + ": " + reason;
}

bool ParseMif(std::string_view text, const std::string& file, std::vector<Component>* components, MifError* error) {
  std::vector<Component> found;
  try {
    // Checked before any lexing, and reported with no line.
    if (text.size() > kMaxMifBytes) Refuse(0, "file larger than 16 MiB");
    if (text.find('\0') != std::string_view::npos) {
      std::size_t at = text.find('\0');
      int line = 1;
      for (std::size_t i = 0; i < at; ++i) line += text[i] == '\n';
      Refuse(line, "NUL byte in the file");
    }
    // A NUL has been ruled out at this point, so the lexer's use of strchr never sees one.
    Parser parser(text);
    parser.File(&found);
    if (found.empty()) Refuse(1, "no Start Component in the file");
  } catch (const Refusal& r) {
    // A null error pointer is accepted; the caller then learns only that parsing failed.
    if (error != nullptr) *error = MifError{file, r.line, r.reason};
    return false;
  } catch (const std::bad_alloc&) {
    if (error != nullptr) *error = MifError{file, 0, "out of memory"};
    return false;
  }
  // Components are only appended after the whole file parses, so a failure leaves *components as
  // it was.
  for (auto& c : found) components->push_back(std::move(c));
  return true;
}

bool LoadMifFile(const std::string& path, std::vector<Component>* components, MifError* error) {
  // Read in binary mode so the bytes reach the lexer unchanged. The lexer treats "\r\n" as a blank
  // plus a newline.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = MifError{path, 0, std::string("cannot be read: ") + std::strerror(errno)};
    return false;
  }
  std::ostringstream text;
  // The whole file is read into memory. ParseMif then refuses it if it is larger than
  // kMaxMifBytes.
  text << in.rdbuf();
  if (in.bad()) {
    if (error != nullptr) *error = MifError{path, 0, "read error"};
    return false;
  }
  return ParseMif(text.str(), path, components, error);
}

}  // namespace dmi
