// The text format of registry.reg and of export files (described in
// registry.h): a parser that reports why and where it refused, and the writer.
// No I/O here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/regtree.h"

namespace registry {

inline constexpr const char* kRegHeader = "Windows Registry Editor Version 5.00";

// One line's effect, in file order.
struct RegOp {
  enum class Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = Kind::kCreateKey;
  int line = 0;
  KeyPath path;
  Value value;  // kSetValue: the value; kDeleteValue: its name
};

struct ParseError {
  int line = 0;
  std::string reason;
};

// Parses a whole file. With allow_deletions (import files) "[-KEY]" and
// "name"=- are accepted; otherwise they are errors. Returns false with the
// first bad line in *error. A file of only blank lines is empty. A file
// starting with a UTF-16LE byte order mark (as exported by the original
// platform's editor) is read as UTF-16LE and turned into UTF-8 first.
bool ParseRegText(std::string_view text, bool allow_deletions, std::vector<RegOp>* ops, ParseError* error);

// Applies ops in order. Deleting what is not there does nothing.
void ApplyRegOps(const std::vector<RegOp>& ops, Tree* tree);

// The whole registry in file form, with the header.
std::string FormatRegText(const Tree& tree);

// The key at path and its subtree in file form, with the header (an export).
std::string FormatSubtree(const KeyPath& path, const Key& key);

// Quoted text as the file writes it, with the quotes.
std::string QuoteRegString(std::string_view text);

}  // namespace registry
