/*
 * Reads the line-based help format into a HelpFile and renders its topics as plain text or HTML.
 * LoadHelpFile reads the file under a size limit and calls Parse, whose Parser walks the lines
 * once. Directives open topics, and other lines gather into a Block (paragraph, list item, heading
 * or verbatim) that EndBlock splits into Spans. Link targets are noted per line and checked only
 * after the last line, so a link may name a later topic. RenderText and RenderHtml walk the
 * blocks, and a link without its own text shows its target's title.
 */
#include "platform/help/helpfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/base/files.h"
#include "platform/base/os.h"

namespace help {

namespace {

// Help files are small; anything near this is not one.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
// Plain-text output is filled to this many code points per line, not bytes.
constexpr std::size_t kTextWidth = 76;

bool IsNameCharacter(char c) {
  // ASCII only, so no byte of a multi-byte character passes.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

bool IsName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

// Only spaces are trimmed; tabs have already been refused by CheckCharacters.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Why a line is no text of a help file, or nothing: control characters and
// byte sequences that are not UTF-8.
std::optional<std::string> CheckCharacters(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == '\t') return "tab character (indent with spaces)";
    if (c < 0x20 || c == 0x7f) return "control character " + std::to_string(c);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The lead byte sets the length and the smallest code point that length may carry, which
    // refuses overlong forms. C0 80 decodes to 0, which is below 0x80, so it is refused.
    std::size_t length = 0;
    std::uint32_t minimum = 0;
    if ((c & 0xe0) == 0xc0) {
      length = 2;
      minimum = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      minimum = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      minimum = 0x10000;
    } else {
      return std::string("text that is not UTF-8");
    }
    if (i + length > line.size()) return std::string("text that is not UTF-8");
    // 0x7f >> length keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07
    // for four.
    std::uint32_t code = c & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(line[i + k]);
      if ((next & 0xc0) != 0x80) return std::string("text that is not UTF-8");
      code = (code << 6) | (next & 0x3f);
    }
    // Surrogates D800 to DFFF and anything above 10FFFF are refused even when the bytes are well
    // formed.
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
      return std::string("text that is not UTF-8");
    }
    i += length;
  }
  return std::nullopt;
}

// Splits a line of running text into plain runs and links. The caller has
// checked it with CheckLinks.
void AppendSpans(std::string_view text, std::vector<Span>* spans) {
  auto add_text = [&](std::string_view run) {
    if (run.empty()) return;
    if (!spans->empty() && spans->back().link.empty()) {
      spans->back().text += run;
    } else {
      spans->push_back({std::string(run), {}});
    }
  };
  for (;;) {
    const std::size_t open = text.find("[[");
    if (open == std::string_view::npos) break;
    // A "[[" without "]]" ends the scan and the rest stays plain text; CheckLinks has already
    // refused that case.
    const std::size_t close = text.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    add_text(text.substr(0, open));
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    const std::size_t bar = inner.find('|');
    const std::string_view name = Trim(inner.substr(0, bar));
    // [[setup | Setting up]] gives link "setup" with text "Setting up"; without '|' the span has
    // no text of its own.
    const std::string_view shown = bar == std::string_view::npos ? std::string_view() : Trim(inner.substr(bar + 1));
    spans->push_back({std::string(shown), std::string(name)});  // text "": the topic's title
    text.remove_prefix(close + 2);
  }
  add_text(text);
}

struct Link {
  int line;
  std::string name;
};

// Checks the links of one line of running text and notes their targets.
std::optional<std::string> CheckLinks(std::string_view text, int line, std::vector<Link>* links) {
  for (;;) {
    const std::size_t open = text.find("[[");
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = text.find("]]", open + 2);
    // Each "[[" must close on its own line, because a paragraph's lines are checked one by one
    // before they are joined.
    if (close == std::string_view::npos) return std::string("a link \"[[\" is not closed on its line");
    const std::string_view inner = text.substr(open + 2, close - open - 2);
    if (inner.find("[[") != std::string_view::npos) return std::string("a link inside a link");
    const std::size_t bar = inner.find('|');
    const std::string_view name = Trim(inner.substr(0, bar));
    if (!IsName(name)) {
      return "a link needs a topic name (letters, digits, '-', '_', '.'): \"[[" + std::string(inner) + "]]\"";
    }
    if (bar != std::string_view::npos && Trim(inner.substr(bar + 1)).empty()) {
      return "a link with '|' needs a text after it: \"[[" + std::string(inner) + "]]\"";
    }
    // Targets are only noted here; Run resolves them once every topic is known.
    links->push_back({line, std::string(name)});
    text.remove_prefix(close + 2);
  }
}

class Parser {
 public:
  Parser(HelpFile* file, ParseError* error) : file_(file), error_(error) {}

  // Lines are split on '\n' and one trailing '\r' is dropped, so CRLF files read the same. A final
  // newline adds no empty line.
  bool Run(std::string_view text) {
    *file_ = HelpFile{};
    std::vector<std::string_view> lines;
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
    if (lines.empty() || lines[0] != kMagic) {
      if (!lines.empty() && lines[0].starts_with("SENTRAVO HELP ")) {
        return Fail(1, "help file version \"" + std::string(lines[0].substr(14)) +
                           "\" is not supported (this program reads version 1)");
      }
      return Fail(1, "not a help file (its first line must be \"" + std::string(kMagic) + "\")");
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (!Line(lines[i], static_cast<int>(i + 1))) return false;
    }
    const int last = static_cast<int>(lines.size());
    // The last topic has no following @topic to close it, so it is ended and checked for text
    // here.
    if (!EndTopic()) return false;
    if (file_->topics.empty()) return Fail(last, "no topics (a help file needs at least one @topic)");
    for (const Link& link : links_) {
      if (file_->FindName(link.name) == nullptr)
        return Fail(link.line, "link to an unknown topic \"" + link.name + "\"");
    }
    return true;
  }

 private:
  bool Fail(int line, std::string why) {
    error_->line = line;
    error_->why = std::move(why);
    return false;
  }

  // The topic being built is the last one added; the result is null before the first @topic.
  Topic* current() { return file_->topics.empty() ? nullptr : &file_->topics.back(); }

  // Verbatim text becomes one span with no link parsing, so [[ in it stays literal; other kinds
  // are split by AppendSpans.
  void EndBlock() {
    if (!open_) return;
    Topic* topic = current();
    Block block;
    block.kind = kind_;
    if (kind_ == Block::Kind::kVerbatim) {
      block.spans.push_back({raw_, {}});
    } else {
      AppendSpans(raw_, &block.spans);
    }
    topic->blocks.push_back(std::move(block));
    open_ = false;
    raw_.clear();
  }

  void StartBlock(Block::Kind kind, std::string_view text) {
    // Starting a block finishes any open one, so a new item or heading ends a paragraph without a
    // blank line.
    EndBlock();
    open_ = true;
    kind_ = kind;
    raw_ = text;
  }

  bool EndTopic() {
    EndBlock();
    Topic* topic = current();
    if (topic != nullptr && topic->blocks.empty()) {
      return Fail(topic->line, "topic \"" + topic->name + "\" has no text");
    }
    return true;
  }

  bool Directive(std::string_view line, int number) {
    const std::size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : Trim(line.substr(blank));
    if (word == "@title") {
      if (!file_->topics.empty()) return Fail(number, "@title must come before the first topic");
      if (seen_title_) return Fail(number, "a second @title");
      if (rest.empty()) return Fail(number, "@title needs a text");
      seen_title_ = true;
      file_->title = rest;
      return true;
    }
    if (word != "@topic") {
      return Fail(number, "unknown directive \"" + std::string(word) + "\" (text lines cannot begin with '@')");
    }
    // The previous topic is ended and checked before this line is validated, so an empty topic is
    // reported at its own @topic line.
    if (!EndTopic()) return false;
    std::string_view fields = rest;
    const std::size_t first = fields.find(' ');
    const std::string_view context_text = fields.substr(0, first);
    // Fields are split at the first space with extra spaces trimmed, and everything after the name
    // is the title. "@topic 0x10 intro Getting started" gives context 16, name intro and title
    // "Getting started".
    fields = first == std::string_view::npos ? std::string_view() : Trim(fields.substr(first));
    const std::size_t second = fields.find(' ');
    const std::string_view name = fields.substr(0, second);
    const std::string_view title = second == std::string_view::npos ? std::string_view() : Trim(fields.substr(second));
    if (context_text.empty() || name.empty() || title.empty()) {
      return Fail(number, "@topic needs a context number, a name and a title");
    }
    Topic topic;
    if (!ParseContextNumber(context_text, &topic.context)) {
      return Fail(number, "bad context number \"" + std::string(context_text) +
                              "\" (decimal, or 0x and hexadecimal digits, below 2^32)");
    }
    if (!IsName(name)) {
      return Fail(number, "bad topic name \"" + std::string(name) + "\" (letters, digits, '-', '_', '.')");
    }
    // Context numbers and names must each be unique in the file; the message gives the line of the
    // earlier topic.
    if (const Topic* other = file_->FindContext(topic.context)) {
      return Fail(number, "context number " + ContextText(topic.context) + " is already topic \"" + other->name +
                              "\" (line " + std::to_string(other->line) + ")");
    }
    if (const Topic* other = file_->FindName(name)) {
      return Fail(number, "topic name \"" + std::string(name) + "\" is already used (line " +
                              std::to_string(other->line) + ")");
    }
    topic.name = name;
    topic.title = title;
    topic.line = number;
    file_->AddTopic(std::move(topic));
    return true;
  }

  bool Line(std::string_view line, int number) {
    // Characters are checked before anything else, so even comment lines must be UTF-8 without
    // tabs.
    if (auto why = CheckCharacters(line)) return Fail(number, *why);
    // '#' and '@' count only in column one, since the untrimmed line is tested. A comment line
    // does not end the open block.
    if (line.starts_with('#')) return true;
    if (line.starts_with('@')) return Directive(line, number);
    const std::string_view text = Trim(line);
    if (current() == nullptr) {
      if (text.empty()) return true;
      return Fail(number, "text before the first topic");
    }
    if (text.empty()) {
      EndBlock();
      return true;
    }
    const std::size_t indent = line.find_first_not_of(' ');
    // Item continuation is tested before verbatim, so a line indented four or more under an open
    // item joins the item's text.
    if (open_ && kind_ == Block::Kind::kItem && indent >= 2) {
      if (auto why = CheckLinks(text, number, &links_)) return Fail(number, *why);
      raw_ += ' ';
      raw_ += text;
      return true;
    }
    if (indent >= 4) {
      // Exactly four spaces are removed, so deeper indentation stays in the verbatim text; links
      // in verbatim lines are not checked.
      std::string_view verbatim = line.substr(4);
      while (!verbatim.empty() && verbatim.back() == ' ') verbatim.remove_suffix(1);
      if (open_ && kind_ == Block::Kind::kVerbatim) {
        raw_ += '\n';
        raw_ += verbatim;
      } else {
        StartBlock(Block::Kind::kVerbatim, verbatim);
      }
      return true;
    }
    if (auto why = CheckLinks(text, number, &links_)) return Fail(number, *why);
    if (text.starts_with("==")) {
      const std::string_view heading = Trim(text.substr(2));
      if (heading.empty()) return Fail(number, "a heading (\"== \") needs a text");
      // A heading is one line: it is started and closed at once, so the next line opens a new
      // block.
      StartBlock(Block::Kind::kHeading, heading);
      EndBlock();
      return true;
    }
    // A bare "-" passes this test but then fails for having no text; "-x" is not an item and
    // becomes paragraph text.
    if (text == "-" || text.starts_with("- ")) {
      const std::string_view item = Trim(text.substr(1));
      if (item.empty()) return Fail(number, "a list item (\"- \") needs a text");
      StartBlock(Block::Kind::kItem, item);
      return true;
    }
    // Consecutive text lines join one paragraph with a single space between them; a blank line
    // ends it.
    if (open_ && kind_ == Block::Kind::kParagraph) {
      raw_ += ' ';
      raw_ += text;
    } else {
      StartBlock(Block::Kind::kParagraph, text);
    }
    return true;
  }

  HelpFile* file_;
  ParseError* error_;
  bool seen_title_ = false;
  bool open_ = false;  // a block is being gathered
  Block::Kind kind_ = Block::Kind::kParagraph;
  // Paragraph and item lines are joined here with spaces, verbatim lines with '\n'.
  std::string raw_;
  // Every link seen, with its line number, kept for the check at the end of Run.
  std::vector<Link> links_;
};

// Characters (code points) of UTF-8 text.
std::size_t Width(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (two bytes) has width
    // 1. This is exact only for text that CheckCharacters accepted.
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

std::string SpanText(const HelpFile& file, const Span& span) {
  // Explicit link text wins. A link without text shows its target's title, or the bare name if no
  // topic has it.
  if (span.link.empty() || !span.text.empty()) return span.text;
  const Topic* target = file.FindName(span.link);
  return target != nullptr ? target->title : span.link;
}

std::string PlainText(const HelpFile& file, const Block& block) {
  std::string text;
  for (const Span& span : block.spans) text += SpanText(file, span);
  return text;
}

// Fills words into lines of at most kTextWidth characters: the first line
// starts with `first`, the others with `rest` (of the same width).
void Fill(std::string_view text, std::string_view first, std::string_view rest, std::string* out) {
  // The line being built starts with first. It is written at the end even with no words, so
  // all-space text still yields first and a newline.
  std::string line(first);
  bool empty = true;
  std::size_t width = Width(line);
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(word.size());
    const std::size_t word_width = Width(word);
    // A word is placed even on an otherwise empty line, so a line exceeds kTextWidth only for a
    // word too wide for any line. At width 70, a 6-character word would need 77 and starts a new
    // line.
    if (!empty && width + 1 + word_width > kTextWidth) {
      *out += line + "\n";
      line = rest;
      width = Width(line);
      empty = true;
    }
    if (!empty) {
      line += ' ';
      ++width;
    }
    line += word;
    width += word_width;
    empty = false;
  }
  *out += line + "\n";
}

void Underline(const std::string& text, char mark, std::string* out) {
  *out += text + "\n" + std::string(Width(text), mark) + "\n";
}

void TopicText(const HelpFile& file, const Topic& topic, std::string* out) {
  Underline(topic.title, '=', out);
  const Block* before = nullptr;
  for (const Block& block : topic.blocks) {
    // The items of a list stand line under line.
    const bool list = before != nullptr && before->kind == Block::Kind::kItem && block.kind == Block::Kind::kItem;
    // Every other block, the first one included, is preceded by one blank line.
    if (!list) *out += "\n";
    before = &block;
    switch (block.kind) {
      case Block::Kind::kParagraph:
        Fill(PlainText(file, block), "", "", out);
        break;
      case Block::Kind::kItem:
        Fill(PlainText(file, block), "  - ", "    ", out);
        break;
      case Block::Kind::kHeading:
        Underline(PlainText(file, block), '-', out);
        break;
      case Block::Kind::kVerbatim: {
        std::string_view lines = block.spans.front().text;
        for (;;) {
          const std::size_t end = lines.find('\n');
          // Each line gets four spaces of indent, except an empty line, which stays empty so no
          // line ends in spaces.
          const std::string_view line = lines.substr(0, end);
          *out += line.empty() ? std::string() : "    " + std::string(line);
          *out += "\n";
          if (end == std::string_view::npos) break;
          lines.remove_prefix(end + 1);
        }
        break;
      }
    }
  }
}

// Escapes the four characters that matter in HTML text and double-quoted attributes; single quotes
// pass unchanged.
std::string Escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SpansHtml(const HelpFile& file, const std::vector<Span>& spans) {
  std::string out;
  for (const Span& span : spans) {
    if (span.link.empty()) {
      out += Escape(span.text);
    } else {
      // A link becomes an anchor with the topic: scheme, which HelpWindow::OnLink picks up.
      out += "<a href=\"topic:" + Escape(span.link) + "\">" + Escape(SpanText(file, span)) + "</a>";
    }
  }
  return out;
}

}  // namespace

const Topic* HelpFile::FindContext(std::uint32_t context) const {
  auto it = by_context_.find(context);
  // by_context_ and by_name_ hold indexes into topics, not pointers, so growing topics leaves them
  // valid. The returned pointer may not survive the next AddTopic.
  return it == by_context_.end() ? nullptr : &topics[it->second];
}

const Topic* HelpFile::FindName(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &topics[it->second];
}

// Parser checks names and contexts for duplicates before calling this.
void HelpFile::AddTopic(Topic topic) {
  by_name_.emplace(topic.name, topics.size());
  by_context_.emplace(topic.context, topics.size());
  topics.push_back(std::move(topic));
}

// On failure *file keeps the topics parsed before the error, since Run fills it in place.
bool Parse(std::string_view text, HelpFile* file, ParseError* error) { return Parser(file, error).Run(text); }

bool ParseContextNumber(std::string_view text, std::uint32_t* value) {
  int base = 10;
  // The 0x or 0X prefix switches to hexadecimal only when digits follow; "0x" alone is read as
  // decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // Signs are refused. from_chars reports values above 2^32 - 1 as out of range, and the whole
  // text must be consumed, so "12ab" fails.
  if (text.empty() || text.front() == '-' || text.front() == '+') return false;
  std::uint32_t parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, base);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

std::string ContextText(std::uint32_t context) {
  char text[16];
  // 31 gives "0x1F"; 16 bytes hold the longest result, "0xFFFFFFFF", with its terminator.
  std::snprintf(text, sizeof text, "0x%X", context);
  return text;
}

bool LoadHelpFile(const std::string& path, HelpFile* file, std::string* message) {
  os::UniqueFd fd(os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  // A missing file gets a short message; other open errors give the strerror text.
  if (!fd) {
    *message = path + (errno == ENOENT ? std::string(": no such file") : ": " + std::string(std::strerror(errno)));
    return false;
  }
  struct stat st;
  if (os::Sys().fstat(fd.get(), &st) != 0) {
    *message = path + ": " + std::strerror(errno);
    return false;
  }
  // Directories and other non-regular files are refused before any read.
  if (!S_ISREG(st.st_mode)) {
    *message = path + ": not a file";
    return false;
  }
  std::string text;
  // EFBIG is reported as a file too large for help; other errors give the strerror text.
  if (os::Status status = os::ReadToEnd(fd.get(), &text, kMaxFileBytes); !status.ok()) {
    *message = path + (status.error() == EFBIG ? ": too large for a help file"
                                               : ": " + std::string(std::strerror(status.error())));
    return false;
  }
  ParseError error;
  // The message reads path:line: why, with line and why from the Parser.
  if (!Parse(text, file, &error)) {
    *message = path + ":" + std::to_string(error.line) + ": " + error.why;
    return false;
  }
  return true;
}

std::string RenderText(const HelpFile& file, const Topic* topic) {
  std::string out;
  // A given topic is rendered alone; a null topic renders the whole file.
  if (topic != nullptr) {
    TopicText(file, *topic, &out);
    return out;
  }
  if (!file.title.empty()) {
    Underline(file.title, '*', &out);
    out += "\n";
  }
  for (std::size_t i = 0; i < file.topics.size(); ++i) {
    // Topics end with a newline, so the added "\n\n" leaves two blank lines between them.
    if (i > 0) out += "\n\n";
    TopicText(file, file.topics[i], &out);
  }
  return out;
}

std::string RenderHtml(const HelpFile& file, const Topic& topic) {
  std::string out = "<h2>" + Escape(topic.title) + "</h2>\n";
  bool in_list = false;
  for (const Block& block : topic.blocks) {
    const bool item = block.kind == Block::Kind::kItem;
    // A run of consecutive items shares one <ul>, opened at its first item and closed by the next
    // non-item block or the end.
    if (item && !in_list) out += "<ul>\n";
    if (!item && in_list) out += "</ul>\n";
    in_list = item;
    switch (block.kind) {
      case Block::Kind::kParagraph:
        out += "<p>" + SpansHtml(file, block.spans) + "</p>\n";
        break;
      case Block::Kind::kItem:
        out += "<li>" + SpansHtml(file, block.spans) + "</li>\n";
        break;
      case Block::Kind::kHeading:
        out += "<h3>" + SpansHtml(file, block.spans) + "</h3>\n";
        break;
      case Block::Kind::kVerbatim:
        // Verbatim text is escaped as a whole, so any [[ in it stays literal inside <pre>.
        out += "<pre>" + Escape(block.spans.front().text) + "</pre>\n";
        break;
    }
  }
  if (in_list) out += "</ul>\n";
  return out;
}

}  // namespace help
