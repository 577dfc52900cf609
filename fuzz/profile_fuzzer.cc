// Initialization files are edited by hand: whatever one holds, it parses and
// writes back byte for byte, every name it lists can be looked up, results fit
// the caller's buffer, and a write changes only what it writes: the value
// reads back as written and every other line stays as it was.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile/profile_text.h"

namespace {

using profile::Document;
using profile::Line;

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every value the document gives, by section and key.
struct Entry {
  std::string section, key, value;
};
std::vector<Entry> Entries(const Document& doc) {
  std::vector<Entry> entries;
  for (const auto& section : profile::SectionNames(doc)) {
    for (const auto& key : profile::KeyNames(doc, section)) {
      const Line* line = profile::FindKey(doc, section, key);
      Check(line != nullptr && profile::SameName(line->name, key));
      entries.push_back({section, key, line->value});
    }
  }
  return entries;
}

// Copies into buffers of the sizes where cutting changes its rule (the
// smallest ones, and those around what the text needs), each allocated to its
// exact size so that a byte beyond it is caught. Every size in between would
// cost the square of the input and find nothing more.
void CheckCopies(const std::vector<std::string>& names) {
  std::size_t needed = 1;
  for (const auto& n : names) needed += n.size() + 1;
  const std::size_t middle_cut = names.empty() ? 0 : names.front().size() / 2;
  for (std::size_t size = 0; size <= needed + 1; ++size) {
    if (size > 4 && size + 4 < needed) {
      // One size in the middle of the first name, then on to the end.
      if (middle_cut > size)
        size = middle_cut;
      else if (size + 4 < needed)
        size = needed - 4;
    }
    std::unique_ptr<char[]> buffer(new char[size]);
    bool truncated = false;
    std::size_t copied = profile::CopyList(names, buffer.get(), size, &truncated);
    if (size == 0) {
      Check(copied == 0);
      continue;
    }
    Check(copied < size && buffer[copied] == '\0');
    if (truncated && size >= 2) Check(copied == size - 2 && buffer[size - 2] == '\0');
    if (!names.empty()) {
      bool text_truncated = false;
      std::size_t n = profile::CopyText(names.front(), buffer.get(), size, &text_truncated);
      Check(n < size && buffer[n] == '\0');
    }
  }
}

// Whether every line of part is in whole, in the same order, unchanged.
bool Subsequence(const Document& part, const Document& whole) {
  std::size_t j = 0;
  for (const Line& line : part.lines) {
    while (j < whole.lines.size() && !(whole.lines[j] == line)) ++j;
    if (j == whole.lines.size()) return false;
    ++j;
  }
  return true;
}

// Whether after is before with `extra` lines inserted at index at; the line
// before them may have got the line end it lacked (its bytes then go on with
// a line feed).
bool InsertedAt(const Document& before, const Document& after, std::size_t at, std::size_t extra) {
  if (after.lines.size() != before.lines.size() + extra) return false;
  for (std::size_t i = 0; i < before.lines.size(); ++i) {
    const Line& now = after.lines[i < at ? i : i + extra];
    const Line& was = before.lines[i];
    if (now.kind != was.kind || now.name != was.name || now.value != was.value) return false;
    if (i + 1 == at && was.ending.empty()) {
      std::string bytes = now.text + now.ending;
      if (bytes.size() <= was.text.size() || bytes.compare(0, was.text.size(), was.text) != 0 || bytes.back() != '\n') {
        return false;
      }
    } else if (now.text != was.text || now.ending != was.ending) {
      return false;
    }
  }
  return true;
}

// A set changes the key's line in place, or adds one key line, or adds a
// section line and its key line at the end; nothing else changes.
void CheckSetLines(const Document& before, const Document& after, const std::string& key) {
  auto is_key = [&](const Line& line) { return line.kind == Line::Kind::kKey && profile::SameName(line.name, key); };
  if (after.lines.size() == before.lines.size()) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.lines.size(); ++i) {
      if (after.lines[i] == before.lines[i]) continue;
      Check(is_key(before.lines[i]) && is_key(after.lines[i]) && after.lines[i].ending == before.lines[i].ending);
      ++changed;
    }
    Check(changed <= 1);
    return;
  }
  std::size_t n = before.lines.size();
  if (after.lines.size() == n + 2 && InsertedAt(before, after, n, 2)) {
    Check(after.lines[n].kind == Line::Kind::kSection && is_key(after.lines[n + 1]));
    return;
  }
  Check(after.lines.size() == n + 1);
  // The line after a new key line is never a key line, so the new line is
  // where the texts first differ, or the line after that when the line before
  // it lost the CR that ended the file to its new line end.
  std::size_t at = 0;
  while (at < n && after.lines[at].text == before.lines[at].text) ++at;
  bool found = is_key(after.lines[at]) && InsertedAt(before, after, at, 1);
  if (!found && at < n) found = is_key(after.lines[at + 1]) && InsertedAt(before, after, at + 1, 1);
  Check(found);
}

// The write as a file would keep it: formatted, then parsed again.
Document Reread(const Document& doc) {
  Document again = profile::Parse(profile::Format(doc));
  Check(again == doc);
  return again;
}

void CheckSet(const Document& doc, const std::vector<Entry>& entries, const std::string& section,
              const std::string& key, const std::string& value) {
  if (!profile::CanWriteSection(section) || !profile::CanWriteKey(key) || !profile::CanWriteValue(value)) return;
  Document edited = doc;
  profile::SetValue(&edited, section, key, value);
  Document after = Reread(edited);
  const Line* line = profile::FindKey(after, section, key);
  Check(line != nullptr && line->value == value);
  for (const Entry& e : entries) {
    if (profile::SameName(e.section, section) && profile::SameName(e.key, key)) continue;
    const Line* other = profile::FindKey(after, e.section, e.key);
    Check(other != nullptr && other->value == e.value);
  }
  CheckSetLines(doc, after, key);
}

void CheckDeletes(const Document& doc, const std::vector<Entry>& entries, const Entry& target) {
  Document without_key = doc;
  Check(profile::DeleteKey(&without_key, target.section, target.key));
  Document after = Reread(without_key);
  Check(profile::FindKey(after, target.section, target.key) == nullptr);
  for (const Entry& e : entries) {
    if (profile::SameName(e.section, target.section) && profile::SameName(e.key, target.key)) continue;
    const Line* other = profile::FindKey(after, e.section, e.key);
    Check(other != nullptr && other->value == e.value);
  }
  Check(after.lines.size() < doc.lines.size() && Subsequence(after, doc));

  Document without_section = doc;
  Check(profile::DeleteSection(&without_section, target.section));
  after = Reread(without_section);
  Check(profile::FindSection(after, target.section) == std::string_view::npos);
  for (const Entry& e : entries) {
    if (profile::SameName(e.section, target.section)) continue;
    const Line* other = profile::FindKey(after, e.section, e.key);
    Check(other != nullptr && other->value == e.value);
  }
  Check(after.lines.size() < doc.lines.size() && Subsequence(after, doc));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Document doc = profile::Parse(text);
  Check(profile::Format(doc) == text);
  Check(profile::Parse(profile::Format(doc)) == doc);

  std::vector<Entry> entries = Entries(doc);
  std::vector<std::string> sections = profile::SectionNames(doc);
  CheckCopies(sections);
  if (!sections.empty()) CheckCopies(profile::KeyNames(doc, sections.front()));
  for (const Line& line : doc.lines) profile::ParseInt(line.value);

  // What to write is taken from the input itself: a stretch of it as the
  // value, and which of its sections and keys to change.
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  std::string value(text.substr(size == 0 ? 0 : hash % size, 24));
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }

  CheckSet(doc, entries, "Fuzz Section", "Fuzz Key", value);
  if (!sections.empty()) CheckSet(doc, entries, sections[hash % sections.size()], "Fuzz Key", value);
  if (!entries.empty()) {
    const Entry& target = entries[hash % entries.size()];
    CheckSet(doc, entries, target.section, target.key, value);
    CheckSet(doc, entries, target.section, target.key, " " + value + " ");
    CheckDeletes(doc, entries, target);
  }
  return 0;
}
