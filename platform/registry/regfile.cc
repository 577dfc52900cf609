/*
 * Reads and writes the text of registry export files. ParseRegText drops a UTF-8 byte order mark
 * or converts UTF-16LE text, splits it into lines and gives each, in order, to one LineParser,
 * which needs the header first, keeps the current key from key lines and turns key and value lines
 * into RegOps. The first bad line stops the parse, with its number and reason in the ParseError.
 * ApplyRegOps then plays the ops on a Tree in order, and FormatRegText and FormatSubtree write a
 * tree back through AppendKey, with QuoteRegString producing the escapes that Quoted reads.
 */
#include "platform/registry/regfile.h"

#include <cstdio>

#include "platform/base/ascii.h"

namespace registry {
namespace {

// Only space and tab: ParseRegText has already cut the CR of a CR LF line end.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// -1 marks a character that is no hex digit; every caller checks for it.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using ascii::StartsWithNoCase;

// Shows a piece of a bad line in an error, cut short.
std::string Excerpt(std::string_view s) {
  // A 50-character piece shows as its first 40 characters and "...", in double quotes.
  constexpr std::size_t kMax = 40;
  std::string text(s.substr(0, kMax));
  if (s.size() > kMax) text += "...";
  return "\"" + text + "\"";
}

void AppendUtf8(std::uint32_t cp, std::string* out) {
  // E.g. 0xE9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The original platform's editor exports UTF-16LE; the station keeps UTF-8.
bool Utf16LeToUtf8(std::string_view in, std::string* out, ParseError* error) {
  // Counts LFs as they are converted, so a failure gives the line it happened on.
  int line = 1;
  auto fail = [&](const char* why) {
    error->line = line;
    error->reason = why;
    return false;
  };
  if (in.size() % 2 != 0) return fail("UTF-16 text with an odd number of bytes");
  for (std::size_t i = 0; i < in.size(); i += 2) {
    std::uint32_t unit = static_cast<unsigned char>(in[i]) | (static_cast<unsigned char>(in[i + 1]) << 8);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs two more bytes for its low half; the end of the text leaves it
      // unpaired.
      if (i + 3 >= in.size()) return fail("unpaired UTF-16 surrogate");
      std::uint32_t low = static_cast<unsigned char>(in[i + 2]) | (static_cast<unsigned char>(in[i + 3]) << 8);
      if (low < 0xDC00 || low > 0xDFFF) return fail("unpaired UTF-16 surrogate");
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return fail("unpaired UTF-16 surrogate");
    }
    if (unit == '\n') ++line;
    AppendUtf8(unit, out);
  }
  return true;
}

// Keeps state across the lines of one text: whether the header was seen and which key value lines
// belong to. One parser serves one text, and Parse must get its lines in order.
class LineParser {
 public:
  LineParser(bool allow_deletions, std::vector<RegOp>* ops) : allow_deletions_(allow_deletions), ops_(ops) {}

  // Returns an empty string when the line is good, else the reason.
  std::string Parse(std::string_view line, int number) {
    line_ = number;
    if (line.find('\0') != std::string_view::npos) return "NUL byte in the line";
    std::string_view s = TrimLeft(line);
    if (s.empty()) return {};
    if (!seen_header_) {
      std::string_view head = TrimRight(s);
      // The header must be the first non-blank line; a comment before it is rejected.
      if (head != kRegHeader && head != "REGEDIT4") {
        return std::string("missing header \"") + kRegHeader + "\"";
      }
      seen_header_ = true;
      return {};
    }
    if (s.front() == ';') return {};
    if (s.front() == '[') return KeyLine(TrimRight(s));
    if (s.front() == '"' || s.front() == '@') return ValueLine(s);
    return "line is no key, no value and no comment: " + Excerpt(s);
  }

 private:
  std::string KeyLine(std::string_view s) {
    // s starts with '[', so it is not empty; "[" alone has size 1 and is rejected.
    if (s.back() != ']' || s.size() < 2) return "key line without closing ']'";
    std::string_view inner = s.substr(1, s.size() - 2);
    bool deletion = !inner.empty() && inner.front() == '-';
    if (deletion) inner.remove_prefix(1);
    // With no backslash, find gives npos and the whole inner text is the root name.
    std::string_view root_name = inner.substr(0, inner.find('\\'));
    RegOp op;
    op.line = line_;
    op.path.root = RootFromLongName(root_name);
    if (op.path.root < 0) return "unknown root key " + Excerpt(root_name);
    if (root_name.size() < inner.size()) {
      std::string why;
      if (SplitKeyPath(inner.substr(root_name.size() + 1), &op.path.parts, &why) != ERROR_SUCCESS) return why;
    }
    if (deletion) {
      if (!allow_deletions_) return "key deletion [-...] outside an import file";
      if (op.path.parts.empty()) return "a root key cannot be deleted";
      op.kind = RegOp::Kind::kDeleteKey;
      // Value lines after a deletion are rejected until a new key line.
      have_key_ = false;
    } else {
      op.kind = RegOp::Kind::kCreateKey;
      have_key_ = true;
      current_ = op.path;
    }
    ops_->push_back(std::move(op));
    return {};
  }

  std::string ValueLine(std::string_view s) {
    if (!have_key_) return "value line without a key";
    RegOp op;
    op.line = line_;
    op.path = current_;
    std::string why;
    // '@' stands for the value with an empty name.
    if (s.front() == '@') {
      s.remove_prefix(1);
    } else if (!Quoted(&s, &op.value.name, &why)) {
      return why;
    }
    // Quoted has already read the whole name, so its length can be checked only now.
    if (op.value.name.size() > kMaxValueNameLength) return "value name longer than 16383 characters";
    s = TrimLeft(s);
    if (s.empty() || s.front() != '=') return "expected '=' after the value name";
    s = TrimLeft(s.substr(1));
    if (!s.empty() && s.front() == '"') {
      op.kind = RegOp::Kind::kSetValue;
      op.value.type = 1;
      if (!Quoted(&s, &op.value.text, &why)) return why;
      if (!TrimRight(s).empty()) return "text after the closing quote: " + Excerpt(s);
    } else if (TrimRight(s) == "-") {
      if (!allow_deletions_) return "value deletion \"name\"=- outside an import file";
      op.kind = RegOp::Kind::kDeleteValue;
    } else if (StartsWithNoCase(s, "dword:")) {
      // 6 skips "dword:"; "dword:1a" gives 26.
      std::string_view digits = TrimRight(s.substr(6));
      DWORD number = 0;
      bool good = !digits.empty() && digits.size() <= 8;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) good = false;
        // A bad digit only clears good and the loop goes on; at most 8 digits fit the 32 bits, so
        // none are shifted out.
        number = (number << 4) | static_cast<DWORD>(d < 0 ? 0 : d);
      }
      if (!good) return "bad dword value " + Excerpt(s) + " (1 to 8 hex digits)";
      op.kind = RegOp::Kind::kSetValue;
      op.value.type = 4;
      op.value.number = number;
    } else if (StartsWithNoCase(s, "hex")) {
      return "unsupported value type " + Excerpt(s.substr(0, s.find(':'))) + ": only strings and dwords are kept";
    } else {
      return "bad value data " + Excerpt(s);
    }
    ops_->push_back(std::move(op));
    return {};
  }

  // Reads a quoted text at the front of *s, leaving *s after the closing quote.
  static bool Quoted(std::string_view* s, std::string* out, std::string* why) {
    // Starts at 1 to skip the opening quote, which the caller found at the front.
    std::size_t i = 1;
    while (i < s->size()) {
      char c = (*s)[i];
      if (c == '"') {
        s->remove_prefix(i + 1);
        return true;
      }
      if (c != '\\') {
        *out += c;
        ++i;
        continue;
      }
      // A backslash as the last character ends the loop and is reported as an unterminated string.
      if (i + 1 >= s->size()) break;
      char e = (*s)[i + 1];
      if (e == '\\' || e == '"') {
        *out += e;
        i += 2;
      } else if (e == 'x' && i + 3 < s->size() && HexDigit((*s)[i + 2]) >= 0 && HexDigit((*s)[i + 3]) >= 0) {
        int byte = HexDigit((*s)[i + 2]) * 16 + HexDigit((*s)[i + 3]);
        if (byte == 0) {
          *why = "\\x00 in a text (a text ends at its NUL)";
          return false;
        }
        *out += static_cast<char>(byte);
        i += 4;
      } else {
        *why = "unknown escape " + Excerpt(s->substr(i, 2)) + " (only \\\\, \\\" and \\xHH)";
        return false;
      }
    }
    *why = "unterminated string";
    return false;
  }

  bool allow_deletions_;
  std::vector<RegOp>* ops_;
  bool seen_header_ = false;
  bool have_key_ = false;
  KeyPath current_;
  int line_ = 0;
};

void AppendValues(const Key& key, std::string* out) {
  for (const auto& value : key.values) {
    *out += value.name.empty() ? std::string("@") : QuoteRegString(value.name);
    *out += '=';
    if (value.type == 4) {
      char number[16];
      // 26 is written as "dword:0000001a".
      std::snprintf(number, sizeof number, "dword:%08x", static_cast<unsigned>(value.number));
      *out += number;
    } else {
      *out += QuoteRegString(value.text);
    }
    *out += '\n';
  }
}

// The key and its subtree, parents before children and siblings in order.
// The walk keeps its own stack and one path text that grows and shrinks with
// it, so a deep tree costs neither the call stack nor a copy of the path per
// key.
void AppendKey(const KeyPath& path, const Key& key, bool section, std::string* out) {
  struct Level {
    const Key* key;
    std::size_t next;         // the next subkey to write
    std::size_t path_length;  // the path text's length at this key
  };
  std::string text = path.Text();
  if (section) {
    *out += "\n[";
    *out += text;
    *out += "]\n";
  }
  AppendValues(key, out);
  // The key's own section line is written above; the stack starts at its subkeys.
  std::vector<Level> stack{{&key, 0, text.size()}};
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.key->subkeys.size()) {
      stack.pop_back();
      continue;
    }
    const Key& sub = top.key->subkeys[top.next++];
    // Cutting back to the parent's length drops the previous sibling's name; under "R\A", sibling
    // C follows B as "R\A\C".
    text.resize(top.path_length);
    text += '\\';
    text += sub.name;
    *out += "\n[";
    *out += text;
    *out += "]\n";
    AppendValues(sub, out);
    stack.push_back({&sub, 0, text.size()});
  }
}

}  // namespace

bool ParseRegText(std::string_view text, bool allow_deletions, std::vector<RegOp>* ops, ParseError* error) {
  std::string converted;
  // The converted text must outlive the loop, since text then points into it.
  if (text.substr(0, 2) == "\xFF\xFE") {
    if (!Utf16LeToUtf8(text.substr(2), &converted, error)) return false;
    text = converted;
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  LineParser parser(allow_deletions, ops);
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without LF is taken whole and ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    std::string why = parser.Parse(line, number);
    if (!why.empty()) {
      error->line = number;
      error->reason = std::move(why);
      return false;
    }
  }
  return true;
}

void ApplyRegOps(const std::vector<RegOp>& ops, Tree* tree) {
  bool created = false;
  // Ops are applied in file order, so a later op sees the keys that earlier ones made or removed.
  for (const auto& op : ops) {
    switch (op.kind) {
      case RegOp::Kind::kCreateKey:
        tree->Create(op.path, &created);
        break;
      case RegOp::Kind::kDeleteKey:
        tree->Remove(op.path);
        break;
      case RegOp::Kind::kSetValue:
        // Create makes the key and any missing parents, so a value line works even after an
        // earlier deletion of its key.
        tree->Create(op.path, &created)->SetValue(op.value);
        break;
      case RegOp::Kind::kDeleteValue:
        // A value of a missing key is not there to delete, so nothing happens.
        if (Key* key = tree->Find(op.path)) key->DeleteValue(op.value.name);
        break;
    }
  }
}

std::string FormatRegText(const Tree& tree) {
  std::string out = std::string(kRegHeader) + "\n";
  for (int root = 0; root < kRootCount; ++root) {
    const Key& key = tree.roots[root];
    // A root gets its section line only when it has values; its subkeys always get their own.
    AppendKey(KeyPath{root, {}}, key, !key.values.empty(), &out);
  }
  return out;
}

std::string FormatSubtree(const KeyPath& path, const Key& key) {
  std::string out = std::string(kRegHeader) + "\n";
  AppendKey(path, key, true, &out);
  return out;
}

std::string QuoteRegString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace registry
