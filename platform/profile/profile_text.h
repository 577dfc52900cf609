// The text of an initialization file as a list of lines, with the reads and
// the edits the private-profile calls make on it. No I/O here: any text
// parses, and Format gives back exactly the bytes that were parsed.
//
// Lines (each ends at a line feed; CR LF and LF both end a line, and the last
// line may have no line end at all):
// - blank: nothing but blanks;
// - comment: the first non-blank character is ';';
// - section: the first non-blank character is '['; the name runs to the first
//   ']' (to the end of the line when there is none), and what follows the ']'
//   is ignored;
// - key: has an '=' and is no comment or section; the key is the text before
//   the first '=', the value the text after it;
// - other: anything else (a line without '=', a name that is empty once its
//   blanks are trimmed).
// Blanks (space, tab, CR, vertical tab, form feed) around names and values
// are not part of them. A value enclosed in a pair of the same quotes (" or ')
// is read without them. Names compare without regard to case, folding ASCII
// letters only.
//
// A section holds the lines after its section line up to the next section
// line. When a name appears on more than one section line, the first of them
// is the section that is read and written; the later ones are kept as they
// are. Likewise the first line of a key within its section is the one read
// and replaced. Lines before the first section line belong to no section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace profile {

struct Line {
  enum class Kind { kBlank, kComment, kSection, kKey, kOther };

  Kind kind = Kind::kOther;
  std::string text;    // the bytes of the line without its line end
  std::string ending;  // "\r\n", "\n", or "" for a last line without one
  std::string name;    // kSection, kKey: the name, trimmed
  std::string value;   // kKey: the value as read (trimmed, quotes removed)

  bool operator==(const Line&) const = default;
};

// Classifies one line's text (which holds no line feed).
Line MakeLine(std::string text, std::string ending);

struct Document {
  std::vector<Line> lines;

  bool operator==(const Document&) const = default;
};

Document Parse(std::string_view text);
std::string Format(const Document& doc);

// Blanks removed at both ends (TrimRight: at the end only).
std::string_view Trim(std::string_view text);
std::string_view TrimRight(std::string_view text);

// ASCII case folding only, never the locale.
bool SameName(std::string_view a, std::string_view b);

// --- Reads. Names are trimmed before they are compared.

// The line of the key in the section; nullptr when either is missing.
const Line* FindKey(const Document& doc, std::string_view section, std::string_view key);

// Index of the section's line; npos when it is missing.
std::size_t FindSection(const Document& doc, std::string_view section);

// Each section name once, in file order, as first spelled.
std::vector<std::string> SectionNames(const Document& doc);

// Each key of the section once, in file order, as first spelled; empty when
// the section is missing.
std::vector<std::string> KeyNames(const Document& doc, std::string_view section);

// --- Edits. Each returns whether the document changed.

// What can be written so that it reads back as written: names that are not
// empty once trimmed, on one line; a section name without ']'; a key without
// '=' that does not start with ';' or '['. A value only has to be on one line
// (no CR, no LF).
bool CanWriteSection(std::string_view section);
bool CanWriteKey(std::string_view key);
bool CanWriteValue(std::string_view value);

// The text written after the '=' for value: the value itself, or the value in
// double quotes when it starts or ends with a blank or is itself enclosed in a
// pair of quotes, so that it reads back unchanged.
std::string ValueText(std::string_view value);

// Sets key in section to value. An existing key line keeps everything up to
// its '=' and the blanks after it, and gets the new value text. A missing key
// is added after the last key line of the section (right after the section
// line when it has none); a missing section is added with the key at the end
// of the file. New lines end as the file's first line with a line end does
// (CR LF, as the original platform writes, when no line has an end yet). A
// last line without a line end gets one before a line is added after it (a CR
// that ended the file becomes part of that CR LF). Every other line is kept
// byte for byte.
// REQUIRES: CanWriteSection(section), CanWriteKey(key), CanWriteValue(value).
bool SetValue(Document* doc, std::string_view section, std::string_view key, std::string_view value);

// Removes every line of the key from the section.
bool DeleteKey(Document* doc, std::string_view section, std::string_view key);

// Removes every section of that name: its section line and all its lines.
bool DeleteSection(Document* doc, std::string_view section);

// --- Copying results into a caller's buffer of size characters.

// Copies text (up to its first NUL) truncated to size - 1 characters, then a
// NUL. Returns the characters copied without the NUL; 0 when size is 0.
// *truncated tells whether text did not fit.
std::size_t CopyText(std::string_view text, char* buffer, std::size_t size, bool* truncated);

// Copies names as a list: each with its NUL, then one more NUL. Names are cut
// at a NUL of their own, and names that are then empty are left out. When the
// list does not fit, the last name that does is cut short and two NULs end the
// buffer. Returns the characters copied without the final NUL (size - 2 when
// the list was cut); 0 when size is 0.
std::size_t CopyList(const std::vector<std::string>& names, char* buffer, std::size_t size, bool* truncated);

// The integer a value reads as: blanks, then an optional sign, then decimal
// digits up to the first other character; 0 when there is no digit. Beyond
// the range of a 32-bit int it stays at the nearest end of that range.
int ParseInt(std::string_view value);

}  // namespace profile
