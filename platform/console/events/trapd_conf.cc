/*
 * Reads, checks, edits and writes the event configuration. ParseTrapdConf walks the text line by
 * line through a small state machine: EVENT, ENTERPRISE and SPECIFIC come in that order, then
 * optional lines up to END, and each finished block is checked by ValidEvent. Comment and blank
 * lines are kept as items in their place. TrapdConf's lookups and edits work on that item list.
 * FormatTrapdConf turns the list back into CR LF text, and LoadTrapdConf and SaveTrapdConf move it
 * to and from the file.
 */
#include "platform/console/events/trapd_conf.h"

#include <algorithm>
#include <cstring>

#include "platform/base/ascii.h"
#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/console/events/filter.h"

namespace console::events {
namespace {

constexpr const char* kSeverities[] = {"Normal", "Warning", "Minor", "Major", "Critical"};

bool ValidName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// A dotted identifier with its leading dot, two numbers at least.
bool ValidEnterprise(std::string_view text) {
  // The enterprise is valid when the text with ".0.0" appended parses as an event filter; the
  // parsed filter itself is thrown away.
  EventFilter filter;
  std::string ignored;
  return ParseEventFilter(std::string(text) + ".0.0", &filter, &ignored);
}

bool ParseSpecific(std::string_view text, long* value) {
  // The text must be digits only, with no sign and at most ten of them, which is as many as
  // 2147483647 needs. "2147483648" passes this check and is refused by the range check below.
  if (text.empty() || text.size() > 10) return false;
  long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 0x7FFFFFFFL) return false;
  *value = v;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A CR or LF inside a field would split its line when the file is written, so such text is
// refused.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

const EventDefinition* TrapdConf::Find(std::string_view name) const {
  for (const Item& item : items) {
    if (item.is_event && item.event.name == name) return &item.event;
  }
  return nullptr;
}

// Scans in file order and returns the first hit, so when two definitions share an enterprise and
// specific number, the earlier one wins.
const EventDefinition* TrapdConf::Match(std::string_view enterprise, long specific) const {
  for (const Item& item : items) {
    if (item.is_event && item.event.enterprise == enterprise && item.event.specific == specific) return &item.event;
  }
  return nullptr;
}

bool TrapdConf::Remove(std::string_view name) {
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const Item& item) { return item.is_event && item.event.name == name; });
  if (it == items.end()) return false;
  items.erase(it);
  return true;
}

// Replacing the event at its own index keeps the comment lines around it where they were on the
// next save.
void TrapdConf::Put(const EventDefinition& event) {
  for (Item& item : items) {
    if (item.is_event && item.event.name == event.name) {
      item.event = event;
      return;
    }
  }
  Item item;
  item.is_event = true;
  item.event = event;
  items.push_back(std::move(item));
}

bool ValidEvent(const EventDefinition& e, std::string* error) {
  // Each limit leaves room for the keyword and its space. "EVENT " takes 6 characters, so a name
  // may have 248 and the line stays within kMaxTrapdLine. ENTERPRISE, CATEGORY and FORMAT subtract
  // 11, 9 and 7 the same way.
  if (!ValidName(e.name) || e.name.size() > kMaxTrapdLine - 6) {
    *error = "event name \"" + e.name + "\": letters, digits, '_', '-' and '.' only";
    return false;
  }
  if (!ValidEnterprise(e.enterprise) || e.enterprise.size() > kMaxTrapdLine - 11) {
    *error = "event " + e.name + ": enterprise \"" + e.enterprise + "\" is not a dotted identifier with a leading dot";
    return false;
  }
  // EventDefinition can hold any long, so the range is checked here apart from ParseSpecific.
  if (e.specific < 0 || e.specific > 0x7FFFFFFFL) {
    *error = "event " + e.name + ": the specific number is outside 0 to 2147483647";
    return false;
  }
  bool known =
      std::any_of(std::begin(kSeverities), std::end(kSeverities), [&](const char* s) { return e.severity == s; });
  if (!known) {
    *error = "event " + e.name + ": severity \"" + e.severity + "\" is none of Normal, Warning, Minor, Major, Critical";
    return false;
  }
  if (HasLineBreak(e.category) || HasLineBreak(e.format) || e.category.size() > kMaxTrapdLine - 9 ||
      e.format.size() > kMaxTrapdLine - 7) {
    *error = "event " + e.name + ": a category or format must fit one line of " + std::to_string(kMaxTrapdLine) +
             " characters";
    return false;
  }
  return true;
}

bool ParseTrapdConf(std::string_view text, TrapdConf* conf, std::string* error) {
  conf->items.clear();
  std::size_t eof = text.find('\x1a');
  if (eof != std::string_view::npos) text = text.substr(0, eof);
  EventDefinition event;
  int stage = 0;  // 0 outside a block; 1 after EVENT; 2 after ENTERPRISE; 3 after SPECIFIC
  int line_number = 0;
  int block_line = 0;
  auto fail = [&](int at, const std::string& why) {
    *error = "line " + std::to_string(at) + ": " + why;
    conf->items.clear();
    return false;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line with no line feed is still read. Text that ends in a line feed adds no empty
    // line after it.
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The length is checked after the CR is removed and before trimming, so leading blanks count
    // toward the limit.
    if (line.size() > kMaxTrapdLine) return fail(line_number, "longer than " + std::to_string(kMaxTrapdLine));
    std::string_view trimmed = Trim(line);
    // Comment and blank lines keep their blanks. A comment inside a block is stored ahead of the
    // block's event, which is pushed only at END, so on rewrite the comment moves above the block.
    if (trimmed.empty() || trimmed.front() == '#') {
      TrapdConf::Item item;
      item.text = std::string(line);
      conf->items.push_back(std::move(item));
      continue;
    }
    std::size_t space = trimmed.find_first_of(" \t");
    // Keywords are matched in any case, so "severity" reads as SEVERITY. The value is empty when
    // no blank follows the keyword.
    std::string keyword = ascii::Upper(std::string(trimmed.substr(0, space)));
    std::string_view value = space == std::string_view::npos ? std::string_view() : Trim(trimmed.substr(space));
    if (stage == 0) {
      if (keyword != "EVENT") return fail(line_number, "expected EVENT, found \"" + std::string(trimmed) + "\"");
      // Starting from a fresh definition means an absent SEVERITY gives "Normal" and an absent
      // CATEGORY or FORMAT gives empty text.
      event = EventDefinition{};
      event.name = std::string(value);
      block_line = line_number;
      stage = 1;
    } else if (stage == 1) {
      if (keyword != "ENTERPRISE") return fail(line_number, "expected ENTERPRISE after EVENT");
      event.enterprise = std::string(value);
      stage = 2;
    } else if (stage == 2) {
      if (keyword != "SPECIFIC" || !ParseSpecific(value, &event.specific)) {
        return fail(line_number, "expected SPECIFIC and a number from 0 to 2147483647");
      }
      stage = 3;
    } else if (keyword == "CATEGORY") {
      event.category = std::string(value);
    } else if (keyword == "SEVERITY") {
      event.severity = std::string(value);
    } else if (keyword == "FORMAT") {
      event.format = std::string(value);
    } else if (keyword == "END") {
      std::string why;
      if (!ValidEvent(event, &why)) return fail(block_line, why);
      // Only earlier blocks are in items yet, so a duplicate name is caught at its second block,
      // and names are compared exactly.
      if (conf->Find(event.name) != nullptr) return fail(block_line, "a second event named " + event.name);
      TrapdConf::Item item;
      item.is_event = true;
      item.event = std::move(event);
      conf->items.push_back(std::move(item));
      stage = 0;
    } else {
      return fail(line_number, "unknown keyword \"" + keyword + "\"");
    }
  }
  if (stage != 0) return fail(block_line, "the event's block has no END");
  return true;
}

std::string FormatTrapdConf(const TrapdConf& conf) {
  std::string text;
  auto line = [&](std::string_view s) {
    text.append(s);
    text.append("\r\n");
  };
  for (const TrapdConf::Item& item : conf.items) {
    if (!item.is_event) {
      line(item.text);
      continue;
    }
    const EventDefinition& e = item.event;
    line("EVENT " + e.name);
    line("ENTERPRISE " + e.enterprise);
    line("SPECIFIC " + std::to_string(e.specific));
    // Empty optional fields are left out, while SEVERITY is always written, so parsing this output
    // gives back the same items.
    if (!e.category.empty()) line("CATEGORY " + e.category);
    line("SEVERITY " + e.severity);
    if (!e.format.empty()) line("FORMAT " + e.format);
    line("END");
  }
  return text;
}

bool LoadTrapdConf(const std::string& path, TrapdConf* conf, std::string* error) {
  conf->items.clear();
  os::UniqueFd fd(os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd) {
    if (errno == ENOENT) return true;
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  // Files over 64 MiB (64u << 20 bytes) are refused, and ReadToEnd's EFBIG becomes the message
  // "larger than 64 MB".
  if (os::Status status = os::ReadToEnd(fd.get(), &text, 64u << 20); !status.ok()) {
    *error =
        path + (status.error() == EFBIG ? ": larger than 64 MB" : ": " + std::string(std::strerror(status.error())));
    return false;
  }
  if (!ParseTrapdConf(text, conf, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool SaveTrapdConf(const std::string& path, const TrapdConf& conf, std::string* error) {
  std::string text = FormatTrapdConf(conf);
  std::string temporary = path + ".new";
  // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link.
  os::UniqueFd fd(os::Sys().open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    *error = temporary + ": " + std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd.get(), text.data() + done, text.size() - done); });
    // A write of 0 bytes is taken as EIO so the loop cannot spin, and the partial temporary file
    // is removed.
    if (n <= 0) {
      *error = temporary + ": " + std::strerror(n < 0 ? errno : EIO);
      os::Sys().unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // fsync puts the data on disk before rename replaces the file in one step, so readers see either
  // the old text or the whole new text. Any failure removes the temporary file and leaves the old
  // file as it was.
  if (os::Sys().fsync(fd.get()) != 0 || !fd.Close() || os::Sys().rename(temporary.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(errno);
    os::Sys().unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace console::events
