// The suite's help files: a text format of our own (data/help/README.md
// describes it for authors), read here into topics, and written out as plain
// text or as the HTML the help viewer shows. No I/O in the parser: Parse
// takes the file's text; LoadHelpFile reads a file and parses it.
//
// In short: the first line is "SENTRAVO HELP 1"; "@title TEXT" names the
// guide; each "@topic CONTEXT NAME TITLE" starts a topic (the first one is
// the contents); "#" lines are comments. A topic's text is made of
// paragraphs, "- " list items (continued on lines indented by two spaces),
// "== " headings and verbatim lines indented by four spaces; "[[name]]" and
// "[[name|text]]" link to another topic.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace help {

// The first line of every help file.
inline constexpr std::string_view kMagic = "SENTRAVO HELP 1";

// A run of text; a link when `link` names a topic.
struct Span {
  std::string text;
  std::string link;
  bool operator==(const Span&) const = default;
};

struct Block {
  enum class Kind { kParagraph, kItem, kHeading, kVerbatim };
  Kind kind = Kind::kParagraph;
  // Verbatim blocks hold one span: their lines joined by line feeds.
  std::vector<Span> spans;
};

struct Topic {
  std::uint32_t context = 0;
  std::string name;
  std::string title;
  std::vector<Block> blocks;
  int line = 0;  // of its @topic line
};

struct HelpFile {
  std::string title;          // "" when the file gives none
  std::vector<Topic> topics;  // in file order; never empty once parsed; added by AddTopic

  // The contents topic: the first.
  const Topic& contents() const { return topics.front(); }
  // nullptr when no topic has it. Both look in an index of the topics, so
  // that a guide of many topics and links reads and prints in time
  // proportional to its size.
  const Topic* FindContext(std::uint32_t context) const;
  const Topic* FindName(std::string_view name) const;

  // Adds the topic last and to the index. Its name and context number are
  // new (the parser has checked them).
  void AddTopic(Topic topic);

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  // Positions in topics.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> by_name_;
  std::unordered_map<std::uint32_t, std::size_t> by_context_;
};

// Why a text is not a help file, and where.
struct ParseError {
  int line = 0;  // 1 for the first line
  std::string why;
};

// Parses the whole text of a help file (LF or CR LF line ends). False with
// *error when it is not a well-formed help file; *file is then unspecified.
bool Parse(std::string_view text, HelpFile* file, ParseError* error);

// A context number as written on a command line or in a file: decimal, or
// "0x" and hexadecimal digits; below 2^32. False for anything else.
bool ParseContextNumber(std::string_view text, std::uint32_t* value);

// "0x20084".
std::string ContextText(std::uint32_t context);

// Reads and parses the file at path. False with a message for people:
// "PATH: no such file", "PATH: <system error>", "PATH:LINE: why".
bool LoadHelpFile(const std::string& path, HelpFile* file, std::string* message);

// Plain text of one topic (its title underlined, paragraphs and items filled
// to 76 columns, links as their text), or of the whole guide when topic is
// nullptr (its title, then every topic in order).
std::string RenderText(const HelpFile& file, const Topic* topic);

// The topic as HTML for a rich-text view: links as <a href="topic:NAME">.
std::string RenderHtml(const HelpFile& file, const Topic& topic);

}  // namespace help
