/*
 * Reads and edits the text of an initialization file as a list of classified lines. Parse splits
 * text at each LF into Lines, with MakeLine deciding each line's kind, name and value, and Format
 * joins text and endings back into the same bytes. The reads (FindSection, FindKey, SectionNames,
 * KeyNames) and the edits (SetValue, DeleteKey, DeleteSection) work on that list, where a
 * section's lines run from its section line to SectionEnd. CopyText, CopyList and ParseInt turn
 * results into what a caller's C buffer or integer gets.
 */
#include "platform/profile/profile_text.h"

#include <climits>
#include <cstring>
#include <utility>

#include "platform/base/ascii.h"

namespace profile {
namespace {

// LF is no blank here because a parsed line never holds one; ParseInt skips LF on its own.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Needs two characters so that a lone quote does not count as both ends of a pair.
bool Quoted(std::string_view text) { return text.size() >= 2 && IsQuote(text.front()) && text.front() == text.back(); }

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Up to the first NUL: what a caller of the C-string calls can see of a text.
std::string_view CString(std::string_view text) { return text.substr(0, text.find('\0')); }

// Where the kSection line ranges end: the index of the next section line, or
// the line count.
std::size_t SectionEnd(const Document& doc, std::size_t header) {
  // The search starts past the header itself, which is a section line and would end the range at
  // once.
  std::size_t i = header + 1;
  while (i < doc.lines.size() && doc.lines[i].kind != Line::Kind::kSection) ++i;
  return i;
}

// The line end for lines this edit adds: as the file's first line ends.
std::string NewLineEnding(const Document& doc) {
  for (const Line& line : doc.lines) {
    // Only the last line can lack an ending, so the first line that has one decides the style of
    // new lines.
    if (!line.ending.empty()) return line.ending;
  }
  return "\r\n";
}

// Inserts a line at index; the line before it gets a line end if it had none.
void InsertLine(Document* doc, std::size_t index, std::string text, const std::string& ending) {
  if (index > 0 && doc->lines[index - 1].ending.empty()) {
    Line& last = doc->lines[index - 1];
    // A CR that ended the file and the LF added after it read as one CR LF.
    if (ending == "\n" && !last.text.empty() && last.text.back() == '\r') {
      last.text.pop_back();
      last = MakeLine(std::move(last.text), "\r\n");
    } else {
      last.ending = ending;
    }
  }
  // The new line's text was built by the caller; MakeLine classifies it here the same way Parse
  // would on reading it back.
  doc->lines.insert(doc->lines.begin() + static_cast<std::ptrdiff_t>(index), MakeLine(std::move(text), ending));
}

std::string KeyLineText(std::string_view key, std::string_view value) {
  std::string text(Trim(key));
  text.append("=").append(ValueText(value));
  return text;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  return TrimRight(text.substr(begin));
}

std::string_view TrimRight(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return text.substr(0, end);
}

bool SameName(std::string_view a, std::string_view b) { return ascii::EqualNoCase(a, b); }

Line MakeLine(std::string text, std::string ending) {
  Line line;
  line.ending = std::move(ending);
  std::string_view t = Trim(text);
  if (t.empty()) {
    line.kind = Line::Kind::kBlank;
  } else if (t.front() == ';') {
    line.kind = Line::Kind::kComment;
  } else if (t.front() == '[') {
    // With no ']', find gives npos, npos - 1 is huge and substr clamps, so the name runs to the
    // line end; "[ ]" trims to empty and stays kOther.
    std::string_view name = Trim(t.substr(1, t.find(']', 1) - 1));
    if (!name.empty()) {
      line.kind = Line::Kind::kSection;
      line.name = name;
    }
  } else if (auto eq = t.find('='); eq != std::string_view::npos) {
    std::string_view key = Trim(t.substr(0, eq));
    if (!key.empty()) {
      line.kind = Line::Kind::kKey;
      line.name = key;
      std::string_view value = Trim(t.substr(eq + 1));
      // "a='x y'" reads as x y; a single quote such as "'" keeps its quote.
      if (Quoted(value)) value = value.substr(1, value.size() - 2);
      line.value = value;
    }
  }
  line.text = std::move(text);
  return line;
}

Document Parse(std::string_view text) {
  Document doc;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) {
      doc.lines.push_back(MakeLine(std::string(text.substr(pos)), ""));
      break;
    }
    // For "a\r\nb", the first line is "a" with "\r\n" and the second is "b" with "". Text ending
    // in LF adds no empty last line, and a lone CR at the end stays in the text.
    std::size_t end = (lf > pos && text[lf - 1] == '\r') ? lf - 1 : lf;
    doc.lines.push_back(MakeLine(std::string(text.substr(pos, end - pos)), end == lf ? "\n" : "\r\n"));
    pos = lf + 1;
  }
  return doc;
}

std::string Format(const Document& doc) {
  std::size_t size = 0;
  for (const Line& line : doc.lines) size += line.text.size() + line.ending.size();
  std::string text;
  text.reserve(size);
  for (const Line& line : doc.lines) text.append(line.text).append(line.ending);
  return text;
}

std::size_t FindSection(const Document& doc, std::string_view section) {
  section = Trim(section);
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    const Line& line = doc.lines[i];
    if (line.kind == Line::Kind::kSection && SameName(line.name, section)) return i;
  }
  return std::string_view::npos;
}

const Line* FindKey(const Document& doc, std::string_view section, std::string_view key) {
  std::size_t header = FindSection(doc, section);
  // Missing section: there is nothing to scan, so the key counts as missing too.
  if (header == std::string_view::npos) return nullptr;
  key = Trim(key);
  std::size_t end = SectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    const Line& line = doc.lines[i];
    if (line.kind == Line::Kind::kKey && SameName(line.name, key)) return &line;
  }
  return nullptr;
}

namespace {

void AddOnce(std::vector<std::string>* names, const std::string& name) {
  for (const auto& known : *names) {
    // Duplicates are matched without case, so "[A]" and "[a]" give one name, spelled as first
    // seen.
    if (SameName(known, name)) return;
  }
  names->push_back(name);
}

}  // namespace

std::vector<std::string> SectionNames(const Document& doc) {
  std::vector<std::string> names;
  for (const Line& line : doc.lines) {
    if (line.kind == Line::Kind::kSection) AddOnce(&names, line.name);
  }
  return names;
}

std::vector<std::string> KeyNames(const Document& doc, std::string_view section) {
  std::vector<std::string> names;
  std::size_t header = FindSection(doc, section);
  if (header == std::string_view::npos) return names;
  std::size_t end = SectionEnd(doc, header);
  for (std::size_t i = header + 1; i < end; ++i) {
    if (doc.lines[i].kind == Line::Kind::kKey) AddOnce(&names, doc.lines[i].name);
  }
  return names;
}

bool CanWriteSection(std::string_view section) {
  return !Trim(section).empty() && !HasLineBreak(section) && section.find(']') == std::string_view::npos;
}

bool CanWriteKey(std::string_view key) {
  std::string_view k = Trim(key);
  // The line-break and '=' checks use the untrimmed key, since any of these would change how the
  // written line parses.
  return !k.empty() && !HasLineBreak(key) && key.find('=') == std::string_view::npos && k.front() != ';' &&
         k.front() != '[';
}

bool CanWriteValue(std::string_view value) { return !HasLineBreak(value); }

std::string ValueText(std::string_view value) {
  if (value.empty()) return {};
  // Without the quotes, Trim would drop outer blanks and MakeLine would strip a quote pair on
  // reading back; e.g. " x" is written as "\" x\"".
  if (IsBlank(value.front()) || IsBlank(value.back()) || Quoted(value)) {
    std::string quoted = "\"";
    quoted.append(value).append("\"");
    return quoted;
  }
  return std::string(value);
}

bool SetValue(Document* doc, std::string_view section, std::string_view key, std::string_view value) {
  std::string ending = NewLineEnding(*doc);
  std::size_t header = FindSection(*doc, section);
  if (header == std::string_view::npos) {
    std::string section_line = "[";
    section_line.append(Trim(section)).append("]");
    InsertLine(doc, doc->lines.size(), std::move(section_line), ending);
    InsertLine(doc, doc->lines.size(), KeyLineText(key, value), ending);
    return true;
  }
  std::string_view k = Trim(key);
  std::size_t end = SectionEnd(*doc, header);
  std::size_t after_last_key = header + 1;
  for (std::size_t i = header + 1; i < end; ++i) {
    Line& line = doc->lines[i];
    if (line.kind != Line::Kind::kKey) continue;
    after_last_key = i + 1;
    if (!SameName(line.name, k)) continue;
    // The line is kKey, so it holds an '=' and find never gives npos; the text up to it and the
    // blanks after it are kept.
    std::size_t start = line.text.find('=') + 1;
    while (start < line.text.size() && (line.text[start] == ' ' || line.text[start] == '\t')) ++start;
    // "Key = old" set to new: start points past "= ", and the text becomes "Key = new".
    std::string text = line.text.substr(0, start);
    text.append(ValueText(value));
    // An equal value text means nothing changes, so the caller is not asked to rewrite the file.
    if (text == line.text) return false;
    // Reclassifying keeps name and value in line with the new text.
    line = MakeLine(std::move(text), std::move(line.ending));
    return true;
  }
  // No key line in the section: after_last_key is still header + 1, so the key goes right after
  // the section line.
  InsertLine(doc, after_last_key, KeyLineText(key, value), ending);
  return true;
}

bool DeleteKey(Document* doc, std::string_view section, std::string_view key) {
  std::size_t header = FindSection(*doc, section);
  if (header == std::string_view::npos) return false;
  key = Trim(key);
  std::size_t end = SectionEnd(*doc, header);
  bool changed = false;
  // Walking backwards keeps the indexes not yet visited valid as lines are erased.
  for (std::size_t i = end; i-- > header + 1;) {
    const Line& line = doc->lines[i];
    if (line.kind == Line::Kind::kKey && SameName(line.name, key)) {
      doc->lines.erase(doc->lines.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    }
  }
  return changed;
}

bool DeleteSection(Document* doc, std::string_view section) {
  section = Trim(section);
  std::vector<Line> kept;
  kept.reserve(doc->lines.size());
  bool dropping = false;
  bool changed = false;
  for (Line& line : doc->lines) {
    // Each section line sets dropping afresh, so a later section with another name stops the
    // removal; lines before any section are always kept.
    if (line.kind == Line::Kind::kSection) dropping = SameName(line.name, section);
    if (dropping) {
      changed = true;
    } else {
      kept.push_back(std::move(line));
    }
  }
  doc->lines = std::move(kept);
  return changed;
}

std::size_t CopyText(std::string_view text, char* buffer, std::size_t size, bool* truncated) {
  text = CString(text);
  *truncated = text.size() >= size;
  if (size == 0) return 0;
  // Size 5 with "hello": truncated, n is 4, the buffer holds "hell" and a NUL, and 4 is returned.
  std::size_t n = *truncated ? size - 1 : text.size();
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

std::size_t CopyList(const std::vector<std::string>& names, char* buffer, std::size_t size, bool* truncated) {
  *truncated = false;
  if (size == 0) {
    // With no room, truncated tells whether any name would have been listed at all.
    for (const auto& name : names) *truncated = *truncated || !CString(name).empty();
    return 0;
  }
  std::size_t used = 0;  // characters written before the final NUL
  for (const auto& whole : names) {
    std::string_view name = CString(whole);
    if (name.empty()) continue;
    // This name, its NUL and the list's final NUL must fit.
    if (used + name.size() + 2 > size) {
      *truncated = true;
      // A buffer of one character holds only the final NUL.
      if (size < 2) {
        buffer[0] = '\0';
        return 0;
      }
      // used is at most size - 1: the names before ended with their NUL.
      if (used < size - 2) std::memcpy(buffer + used, name.data(), size - 2 - used);
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buffer + used, name.data(), name.size());
    used += name.size();
    buffer[used++] = '\0';
  }
  if (used == 0) {
    // An empty list: two NULs where there is room for them.
    buffer[0] = '\0';
    if (size >= 2) buffer[1] = '\0';
    return 0;
  }
  // The final NUL goes after the last name's NUL; the size check above made room for it.
  buffer[used] = '\0';
  return used;
}

int ParseInt(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && (IsBlank(value[i]) || value[i] == '\n')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  long long magnitude = 0;
  // A negative limit is 2147483648, one more than INT_MAX, so INT_MIN can be read.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (value[i] - '0');
    // Clamping at each digit keeps the long long from overflowing however long the digit run;
    // "-99999999999" gives INT_MIN.
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<int>(negative ? -magnitude : magnitude);
}

}  // namespace profile
