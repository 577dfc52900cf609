/*
 * Parses a plain-text manual page source into a Page of sections and blocks, then renders it as
 * roff and as a C++ header holding the --help text. Parse checks every line's characters and
 * trailing blanks, then sorts lines by indent: 0 for headings, 2 for paragraphs and terms, 4 for
 * verbatim lines, 6 for a term's description. Backquoted spans become bold in roff and are
 * stripped from the usage text; synopsis and term words are marked by their letter case. Callers
 * parse first, may then call AddHelpOption, and then render.
 */
#include "man/tool/manpage.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace manpage {
namespace {

// The widest line Fill writes, counted in characters as Columns counts them.
constexpr std::size_t kUsageWidth = 79;

struct Line {
  int number = 0;
  int indent = 0;
  std::string text;  // without the indent
  bool blank = false;
};

bool Fail(ParseError* error, int line, std::string reason) {
  error->line = line;
  error->reason = std::move(reason);
  return false;
}

// The length of a UTF-8 sequence starting with byte c, 0 when c starts none.
int SequenceLength(unsigned char c) {
  if (c < 0x80) return 1;
  // Lead bytes 0xC0, 0xC1 and those above 0xF4 start no valid UTF-8 sequence, and continuation
  // bytes 0x80 to 0xBF start none either, so all of these fall through to 0.
  if ((c & 0xE0) == 0xC0 && c >= 0xC2) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Checks one line's characters; the reason when they are refused.
bool CheckCharacters(std::string_view text, std::string* reason) {
  auto refuse = [reason](const char* why) {
    *reason = why;
    return false;
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t') return refuse("a tab (indent with spaces)");
    if (c < 0x20 || c == 0x7F) return refuse("a control character");
    const auto length = static_cast<std::size_t>(SequenceLength(c));
    // A sequence cut off by the end of the line is refused, which also keeps the reads of text[i +
    // k] in range.
    if (length == 0 || i + length > text.size()) return refuse("text that is not UTF-8");
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return refuse("text that is not UTF-8");
    }
    i += length;
  }
  std::size_t quotes = 0;
  // An even count means that MarkUpText closes every bold span it opens on this line.
  for (char c : text) quotes += c == '`' ? 1 : 0;
  if (quotes % 2 != 0) return refuse("a backquote that is not closed on its line");
  return true;
}

bool IsHeading(std::string_view text) {
  if (text.empty() || text[0] < 'A' || text[0] > 'Z') return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || c == ' ')) return false;
  }
  return text.back() != ' ';
}

bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == '+';
}

bool ParseTitle(std::string_view text, Page* page) {
  std::size_t open = text.find('(');
  if (open == std::string_view::npos || open == 0) return false;
  for (std::size_t i = 0; i < open; ++i) {
    if (!IsNameCharacter(text[i])) return false;
  }
  // Only a single digit from 1 to 8 is taken. Example: "ls(1) -- list files" gives name "ls",
  // section 1 and summary "list files"; "ls(1) --" fails for want of the separator and summary.
  if (text.size() < open + 3 || text[open + 1] < '1' || text[open + 1] > '8' || text[open + 2] != ')') return false;
  std::string_view rest = text.substr(open + 3);
  if (rest.substr(0, 4) != " -- " || rest.size() == 4) return false;
  page->name = std::string(text.substr(0, open));
  page->section = text[open + 1] - '0';
  page->summary = std::string(rest.substr(4));
  return true;
}

void Append(std::string* paragraph, const std::string& line) {
  if (!paragraph->empty()) *paragraph += '\n';
  *paragraph += line;
}

// Words of a synopsis line or term, with the characters between them.
struct Piece {
  std::string text;
  bool word = false;
};

std::vector<Piece> Pieces(std::string_view text) {
  std::vector<Piece> pieces;
  auto separator = [](char c) { return c == ' ' || c == '[' || c == ']' || c == '|' || c == '(' || c == ')'; };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t j = i;
    // Each piece is a longest run of either separators or other characters. Example: "[-v|FILE]"
    // gives "[", "-v", "|", "FILE" and "]".
    const bool word = !separator(text[i]);
    while (j < text.size() && separator(text[j]) != word) ++j;
    pieces.push_back({std::string(text.substr(i, j - i)), word});
    i = j;
  }
  return pieces;
}

// Synopsis and term markup: a word with a small letter is literal (bold),
// one with capitals and no small letter a placeholder (italic).
std::string MarkUpWords(std::string_view text) {
  std::string out;
  for (const Piece& piece : Pieces(text)) {
    bool lower = false, upper = false;
    for (char c : piece.text) {
      lower = lower || (c >= 'a' && c <= 'z');
      upper = upper || (c >= 'A' && c <= 'Z');
    }
    // A small letter wins when both kinds occur, so "--Name" is bold; a word with no letter, such
    // as "--" or "42", stays plain.
    if (piece.word && lower) {
      out += "\\fB" + EscapeRoff(piece.text) + "\\fR";
    } else if (piece.word && upper) {
      out += "\\fI" + EscapeRoff(piece.text) + "\\fR";
    } else {
      out += EscapeRoff(piece.text);
    }
  }
  return out;
}

// Running text: `literal` in bold.
std::string MarkUpText(std::string_view text) {
  std::string out;
  bool literal = false;
  std::size_t start = 0;
  // Runs to text.size() inclusive so that the last span is flushed; each backquote switches bold
  // on or off. Example: "use `ls` now" gives "use \fBls\fR now".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '`') continue;
    const std::string escaped = EscapeRoff(text.substr(start, i - start));
    out += literal ? "\\fB" + escaped + "\\fR" : escaped;
    literal = !literal;
    start = i + 1;
  }
  return out;
}

// A roff text line: never read as a request.
std::string TextLine(const std::string& marked) {
  // Roff reads a line that starts with a period or an apostrophe as a request; the zero-width \&
  // in front keeps it as text.
  if (!marked.empty() && (marked[0] == '.' || marked[0] == '\'')) return "\\&" + marked + "\n";
  return marked + "\n";
}

void EmitParagraphLines(const std::string& paragraph, std::string* out) {
  std::istringstream lines(paragraph);
  for (std::string line; std::getline(lines, line);) *out += TextLine(MarkUpText(line));
}

std::string Plain(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '`') out += c;
  }
  return out;
}

// Counts each byte that is not a UTF-8 continuation byte, so a character of several bytes counts
// as one column.
std::size_t Columns(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Fills words to the usage width at an indent.
void Fill(const std::string& paragraph, std::size_t indent, std::string* out) {
  std::istringstream words(Plain(paragraph));
  std::string line;
  for (std::string word; words >> word;) {
    // Example at indent 6: a line of 70 columns, a space and a 3-column word make 80, which is
    // over 79, so the line is written and the word starts the next one. A word wider than the line
    // is never broken.
    if (!line.empty() && indent + Columns(line) + 1 + Columns(word) > kUsageWidth) {
      *out += std::string(indent, ' ') + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) *out += std::string(indent, ' ') + line + "\n";
}

void UsageSection(const Section& section, const std::string& title, std::string* out) {
  *out += "\n" + title + ":\n";
  // Items follow each other; a blank line parts paragraphs and examples from
  // what is next to them.
  bool first = true;
  bool after_text = false;
  for (const Block& block : section.blocks) {
    // Paragraphs and verbatim blocks count as text; a blank line goes before a block when it or
    // the block before it is text, so items that follow each other stay together.
    const bool text = block.kind != Block::Kind::kItem;
    if (!first && (text || after_text)) *out += "\n";
    if (block.kind == Block::Kind::kItem) {
      *out += "  " + Plain(block.term) + "\n";
      for (std::size_t i = 0; i < block.paragraphs.size(); ++i) {
        if (i > 0) *out += "\n";
        Fill(block.paragraphs[i], 6, out);
      }
    } else if (block.kind == Block::Kind::kParagraph) {
      Fill(block.paragraphs[0], 2, out);
    } else {
      for (const std::string& line : block.lines) *out += "    " + Plain(line) + "\n";
    }
    first = false;
    after_text = text;
  }
}

// A C++ string literal, one source line per line of text.
std::string Literal(const std::string& text) {
  std::string out;
  std::string current = "\"";
  // Each newline in the text ends one quoted source line with \n, and adjacent literals are joined
  // by the compiler; backslash and double quote are escaped. Example: "a\nb" becomes the lines
  // "a\n" and "b".
  for (char c : text) {
    if (c == '\\' || c == '"') {
      current += '\\';
      current += c;
    } else if (c == '\n') {
      out += "    " + current + "\\n\"\n";
      current = "\"";
    } else {
      current += c;
    }
  }
  if (current != "\"") out += "    " + current + "\"\n";
  if (out.empty()) out = "    \"\"\n";
  // Drops the last newline so the caller can put the semicolon right after the last literal; empty
  // text gives "".
  out.pop_back();
  return out;
}

}  // namespace

const Section* Page::Find(std::string_view heading) const {
  for (const Section& s : sections) {
    if (s.heading == heading) return &s;
  }
  return nullptr;
}

std::string ParseError::Text(std::string_view file) const {
  std::string text(file);
  if (line > 0) text += ":" + std::to_string(line);
  return text + ": " + reason;
}

bool Parse(std::string_view text, Page* page, ParseError* error) {
  *page = Page{};
  std::vector<Line> lines;
  int number = 0;
  // Splits on \n only; a final newline adds no empty line, because the loop ends once start is
  // past the end. A \r is refused as a control character.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    ++number;
    std::string reason;
    if (!CheckCharacters(raw, &reason)) return Fail(error, number, reason);
    if (!raw.empty() && raw.back() == ' ') return Fail(error, number, "blanks at the end of the line");
    Line line;
    line.number = number;
    line.blank = raw.empty();
    // Cannot fail for a non-blank line: a line of spaces alone was refused above for its trailing
    // blanks.
    std::size_t indent = raw.find_first_not_of(' ');
    if (!line.blank) {
      line.indent = static_cast<int>(indent);
      line.text = std::string(raw.substr(indent));
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty() || !ParseTitle(lines[0].text, page) || lines[0].indent != 0) {
    return Fail(error, 1, "the first line is not \"NAME(SECTION) -- summary\" (SECTION 1 to 8)");
  }
  if (page->summary.find('`') != std::string::npos) return Fail(error, 1, "markup in the summary");
  if (lines.size() < 2 || !lines[1].blank) return Fail(error, 2, "a blank line must follow the first");

  Section* section = nullptr;
  // True after a blank line or a heading; the next 2-space or 4-space line then opens a new block
  // instead of extending the last one.
  bool after_blank = true;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.blank) {
      after_blank = true;
      continue;
    }
    if (line.indent == 0) {
      if (!IsHeading(line.text)) return Fail(error, line.number, "text at the left margin that is no heading");
      if (page->Find(line.text) != nullptr) return Fail(error, line.number, "the heading " + line.text + " again");
      page->sections.push_back({line.text, {}});
      section = &page->sections.back();
      after_blank = true;
      continue;
    }
    if (section == nullptr) return Fail(error, line.number, "text before the first heading");
    if (line.indent != 2 && line.indent != 4 && line.indent != 6) {
      return Fail(error, line.number, "an indent of " + std::to_string(line.indent) + " spaces (2, 4 or 6)");
    }
    if (section->heading == "SYNOPSIS") {
      if (line.indent != 2) return Fail(error, line.number, "a synopsis line is indented 2 spaces");
      if (line.text.find('`') != std::string::npos) return Fail(error, line.number, "markup in the synopsis");
      // The line must be the page name alone or the name followed by a space. Example with name
      // ls: "ls -l" passes and "lsblk" does not.
      if (line.text.rfind(page->name, 0) != 0 ||
          (line.text.size() > page->name.size() && line.text[page->name.size()] != ' ')) {
        return Fail(error, line.number, "a synopsis line that does not start with " + page->name);
      }
      page->synopsis.push_back(line.text);
      continue;
    }
    std::vector<Block>& blocks = section->blocks;
    Block* last = blocks.empty() ? nullptr : &blocks.back();
    // A 2-space line is a term only when the very next line is not blank and is indented 6;
    // otherwise it is paragraph text.
    const bool term = line.indent == 2 && i + 1 < lines.size() && !lines[i + 1].blank && lines[i + 1].indent == 6;
    if (term) {
      // Only a paragraph directly above, with no blank line between, is refused; a term may follow
      // another item's description without a blank line.
      if (!after_blank && last != nullptr && last->kind == Block::Kind::kParagraph) {
        return Fail(error, line.number, "a term straight after a paragraph (put a blank line between them)");
      }
      Block item;
      item.kind = Block::Kind::kItem;
      item.term = line.text;
      blocks.push_back(std::move(item));
    } else if (line.indent == 2) {
      if (after_blank || last == nullptr || last->kind != Block::Kind::kParagraph) {
        Block paragraph;
        paragraph.paragraphs.emplace_back();
        blocks.push_back(std::move(paragraph));
      }
      Append(&blocks.back().paragraphs.back(), line.text);
    } else if (line.indent == 6) {
      if (last == nullptr || last->kind != Block::Kind::kItem) {
        return Fail(error, line.number, "a description (6 spaces) without a term (2 spaces) above it");
      }
      // A blank line between 6-space lines starts a new paragraph of the same item; without one,
      // the lines join the current paragraph.
      if (last->paragraphs.empty() || after_blank) last->paragraphs.emplace_back();
      Append(&last->paragraphs.back(), line.text);
    } else {
      // Lines indented 4 form verbatim blocks; a blank line between them splits them into two
      // blocks.
      if (after_blank || last == nullptr || last->kind != Block::Kind::kVerbatim) {
        Block verbatim;
        verbatim.kind = Block::Kind::kVerbatim;
        blocks.push_back(std::move(verbatim));
      }
      blocks.back().lines.push_back(line.text);
    }
    after_blank = false;
  }
  if (page->synopsis.empty()) return Fail(error, 0, "no SYNOPSIS lines");
  const Section* description = page->Find("DESCRIPTION");
  if (description == nullptr || description->blocks.empty()) return Fail(error, 0, "no DESCRIPTION");
  return true;
}

void AddHelpOption(Page* page) {
  Block help;
  help.kind = Block::Kind::kItem;
  help.term = "--help";
  help.paragraphs = {"Prints the synopsis, commands and options of this page, and ends."};
  for (Section& section : page->sections) {
    if (section.heading == "OPTIONS") {
      section.blocks.push_back(std::move(help));
      return;
    }
  }
  // Without an OPTIONS section, a new one goes after the last of SYNOPSIS, DESCRIPTION and
  // COMMANDS. Example: SYNOPSIS, DESCRIPTION and SEE ALSO get OPTIONS at index 2, before SEE ALSO.
  std::size_t at = 0;
  for (std::size_t i = 0; i < page->sections.size(); ++i) {
    const std::string& heading = page->sections[i].heading;
    if (heading == "SYNOPSIS" || heading == "DESCRIPTION" || heading == "COMMANDS") at = i + 1;
  }
  Section options{"OPTIONS", {}};
  options.blocks.push_back(std::move(help));
  page->sections.insert(page->sections.begin() + static_cast<std::ptrdiff_t>(at), std::move(options));
}

std::string EscapeRoff(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Hyphens become minus signs, and quotes become named characters so they cannot end the quoted
    // argument of a request such as .TH or .SH.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c == '\'') {
      out += "\\(aq";
    } else if (c == '"') {
      out += "\\(dq";
    } else if (c >= 0x80) {
      // Non-ASCII text is decoded into a \[uXXXX] escape. Example: bytes C3 A9 give (0xC3 & 0x1F)
      // << 6 | 0x29 = 0xE9, written \[u00E9]. A bad or cut-off lead byte gives U+FFFD and uses up
      // one byte.
      int length = SequenceLength(c);
      if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) length = 1;
      std::uint32_t code = length == 1 ? 0xFFFD : (c & (0x7F >> length));
      for (int k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\[u%04X]", static_cast<unsigned>(code));
      out += buffer;
      i += static_cast<std::size_t>(length);
      continue;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string RenderRoff(const Page& page, std::string_view source, std::string_view footer) {
  std::string out;
  out += ".\\\" Made by the build from " + std::string(source) + "; edit that file, not this one.\n";
  std::string upper;
  for (char c : page.name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  out += ".TH \"" + EscapeRoff(upper) + "\" " + std::to_string(page.section) + " \"\" \"" + EscapeRoff(footer) +
         "\" \"Sentravo Manual\"\n";
  out += ".SH NAME\n";
  out += TextLine(EscapeRoff(page.name) + " \\- " + EscapeRoff(page.summary));
  for (const Section& section : page.sections) {
    out += ".SH \"" + section.heading + "\"\n";
    if (section.heading == "SYNOPSIS") {
      for (const std::string& line : page.synopsis) {
        out += ".SY \"" + EscapeRoff(page.name) + "\"\n";
        // Parse made each synopsis line start with the page name, so what follows the name and its
        // spaces is the arguments, marked up by letter case.
        std::string rest = line.substr(page.name.size());
        std::size_t first = rest.find_first_not_of(' ');
        if (first != std::string::npos) out += TextLine(MarkUpWords(rest.substr(first)));
        out += ".YS\n";
      }
      continue;
    }
    const bool see_also = section.heading == "SEE ALSO";
    for (const Block& block : section.blocks) {
      switch (block.kind) {
        case Block::Kind::kParagraph:
          out += ".PP\n";
          // In SEE ALSO, words are made bold or italic by letter case, as in the synopsis, and not
          // by backquotes.
          if (see_also) {
            out += TextLine(MarkUpWords(block.paragraphs[0]));
          } else {
            EmitParagraphLines(block.paragraphs[0], &out);
          }
          break;
        case Block::Kind::kItem:
          out += ".TP\n";
          out += TextLine(MarkUpWords(Plain(block.term)));
          for (std::size_t i = 0; i < block.paragraphs.size(); ++i) {
            // A tagless .IP continues the same item's indented body for its second and later
            // paragraphs.
            if (i > 0) out += ".IP\n";
            EmitParagraphLines(block.paragraphs[i], &out);
          }
          break;
        case Block::Kind::kVerbatim:
          out += ".PP\n.RS 4\n.EX\n";
          for (const std::string& line : block.lines) out += TextLine(EscapeRoff(line));
          out += ".EE\n.RE\n";
          break;
      }
    }
  }
  return out;
}

std::string RenderSynopsis(const Page& page) {
  std::string out;
  for (std::size_t i = 0; i < page.synopsis.size(); ++i) {
    out += (i == 0 ? "usage: " : "       ") + page.synopsis[i] + "\n";
  }
  return out;
}

std::string RenderUsage(const Page& page) {
  std::string out = RenderSynopsis(page);
  if (const Section* commands = page.Find("COMMANDS")) UsageSection(*commands, "Commands", &out);
  if (const Section* options = page.Find("OPTIONS")) UsageSection(*options, "Options", &out);
  return out;
}

std::string RenderUsageHeader(const Page& page, std::string_view source) {
  std::string out;
  out += "// Made by the build from " + std::string(source) + "; edit that file, not this one.\n";
  out += "#pragma once\n\nnamespace program_usage {\n\n";
  out += "// What \"" + page.name + " --help\" prints: the synopsis, commands and options of its manual page.\n";
  out += "inline constexpr char kUsage[] =\n" + Literal(RenderUsage(page)) + ";\n\n";
  out += "// The synopsis alone.\n";
  out += "inline constexpr char kSynopsis[] =\n" + Literal(RenderSynopsis(page)) + ";\n\n";
  out += "}  // namespace program_usage\n";
  return out;
}

}  // namespace manpage
