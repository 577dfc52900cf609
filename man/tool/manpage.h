// The manual pages' source format and what the build makes of it: a roff
// page for man(1) and the usage text a program prints for --help. The
// format is described in man/README.md; in short:
//
//   NAME(SECTION) -- one-line summary
//
//   HEADING                 a line of capitals at the left margin
//     text                  2 spaces: a paragraph, filled (blank lines part them)
//     term                  2 spaces, then lines of 6 spaces: an item with its
//         description       description (a blank line and 6 spaces: a further
//                           paragraph of the same item)
//       verbatim            4 spaces: shown as written
//
// In SYNOPSIS every line is one form of the command line. `text` in
// backquotes is literal (bold); synopsis lines and item terms are marked up
// by themselves (words with small letters bold, words in capitals italic).
// Nothing here does any I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace manpage {

struct Block {
  enum class Kind { kParagraph, kItem, kVerbatim };
  Kind kind = Kind::kParagraph;
  std::string term;                     // kItem
  std::vector<std::string> paragraphs;  // kParagraph: one; kItem: one or more (lines joined by '\n')
  std::vector<std::string> lines;       // kVerbatim
};

struct Section {
  std::string heading;
  std::vector<Block> blocks;
};

struct Page {
  std::string name;
  int section = 0;
  std::string summary;
  std::vector<std::string> synopsis;  // the SYNOPSIS lines
  std::vector<Section> sections;      // in order, SYNOPSIS included (without blocks)

  const Section* Find(std::string_view heading) const;
};

struct ParseError {
  int line = 0;  // 1-based; 0 for the page as a whole
  std::string reason;
  // "FILE:LINE: reason".
  std::string Text(std::string_view file) const;
};

// Reads a page. Refuses, with the line and the reason: a first line that is
// not "NAME(SECTION) -- summary", an indent other than 2, 4 or 6 spaces, a
// tab, a control character, text that is not UTF-8, trailing blanks, an
// unclosed backquote, a description without a term, a term straight after a
// paragraph, a synopsis line that does not start with the name, and a page
// without SYNOPSIS or DESCRIPTION.
bool Parse(std::string_view text, Page* page, ParseError* error);

// Adds the item "--help" at the end of OPTIONS, which it makes (after
// DESCRIPTION and COMMANDS) when the page has none: every program takes it.
void AddHelpOption(Page* page);

// Text for a roff text line: backslash, hyphen and apostrophe escaped,
// characters beyond ASCII as \[uXXXX], and a leading '.' or '\'' kept from
// being read as a request. No markup.
std::string EscapeRoff(std::string_view text);

// The roff page (man(7) macros). source names the source file in the page's
// first comment; footer is the centre footer ("Sentravo 0.1").
std::string RenderRoff(const Page& page, std::string_view source, std::string_view footer);

// What --help prints: the SYNOPSIS lines ("usage: " before the first), then
// the COMMANDS and OPTIONS sections, when the page has them, as plain text
// filled to 79 columns.
std::string RenderUsage(const Page& page);
// The SYNOPSIS lines alone, as in RenderUsage.
std::string RenderSynopsis(const Page& page);

// A C++ header defining program_usage::kUsage and program_usage::kSynopsis.
std::string RenderUsageHeader(const Page& page, std::string_view source);

}  // namespace manpage
