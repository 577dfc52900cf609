/*
 * Turns a MIB module's text into its definitions, each with a full dotted identifier. Tokens
 * splits the text; Reader::Read then finds the module name, skips the imports, and records a
 * parent name and the numbers below it for each OBJECT IDENTIFIER, OBJECT-TYPE or TRAP-TYPE. Only
 * after every placement is stored does it resolve each one, walking parents up to a root, so a
 * definition may name a parent that appears later in the text. Any definition that cannot be read
 * or placed turns the whole result into a failure that carries only an error.
 */
#include "tests/mibs/mib_reader.h"

#include <cctype>
#include <cstddef>
#include <map>
#include <set>

namespace sentravo::testing {
namespace {

// The text as ASN.1 tokens: words (names, keywords, numbers), "::=", and
// single characters; comments and quoted strings left out.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  // True when the text at i begins with s; compare returns nonzero instead of throwing when fewer
  // characters remain, even at the very end.
  auto starts = [&](const char* s) { return text.compare(i, std::char_traits<char>::length(s), s) == 0; };
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (starts("--")) {  // a comment ends at the line's end or at the next "--"
      i += 2;
      while (i < text.size() && text[i] != '\n' && !starts("--")) ++i;
      if (starts("--")) i += 2;
    } else if (c == '"') {
      // An unterminated string swallows the rest of the text.
      const std::size_t end = text.find('"', i + 1);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (starts("::=")) {
      tokens.emplace_back("::=");
      i += 3;
    } else if (std::isalnum(c)) {
      const std::size_t start = i;
      // Hyphens stay inside a word, so OBJECT-TYPE and joint-iso-ccitt are each one token, but a
      // word stops before "--", so "index--note" yields index followed by a comment.
      while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '-') &&
             !starts("--")) {
        ++i;
      }
      tokens.push_back(text.substr(start, i - start));
    } else {
      // Braces, parentheses, commas and semicolons each become a one-character token;
      // ReadValueList relies on "(" and ")" standing alone.
      tokens.emplace_back(1, text[i++]);
    }
  }
  return tokens;
}

bool IsNumber(const std::string& token) {
  if (token.empty()) return false;
  for (char c : token) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// ASN.1 value names begin in lower case, unlike type and macro names, so only such tokens can
// start a definition.
bool IsValueName(const std::string& token) {
  return !token.empty() && std::islower(static_cast<unsigned char>(token[0]));
}

// Where a definition hangs: a parent's name (empty for the tree's root) and
// the numbers below it.
struct Placement {
  std::string parent;
  std::string numbers;  // ".a.b"
};

class Reader {
 public:
  explicit Reader(const std::string& text) : tokens_(Tokens(text)) {}

  MibModule Read() {
    MibModule module;
    std::size_t at = 0;
    while (at + 1 < tokens_.size() && tokens_[at + 1] != "DEFINITIONS") ++at;
    if (at + 1 >= tokens_.size()) return Fail("no DEFINITIONS");
    module.name = tokens_[at];
    at += 2;
    // The imports name other modules' definitions; they end at ";".
    if (const std::size_t imports = Find("IMPORTS", at); imports != std::string::npos) {
      at = Find(";", imports);
      if (at == std::string::npos) return Fail("IMPORTS without its ';'");
    }
    std::vector<std::pair<MibDefinition, Placement>> found;
    // The i + 2 bound keeps both look-ahead tokens in range.
    for (std::size_t i = at; i + 2 < tokens_.size(); ++i) {
      if (!IsValueName(tokens_[i])) continue;
      MibDefinition definition{tokens_[i], "", ""};
      Placement placement;
      bool ok = false;
      if (tokens_[i + 1] == "OBJECT" && tokens_[i + 2] == "IDENTIFIER") {
        definition.macro = "OBJECT IDENTIFIER";
        ok = ReadValueList(Find("::=", i), &placement);
      } else if (tokens_[i + 1] == "OBJECT-TYPE") {
        definition.macro = "OBJECT-TYPE";
        ok = ReadValueList(Find("::=", i), &placement);
      } else if (tokens_[i + 1] == "TRAP-TYPE") {
        definition.macro = "TRAP-TYPE";
        ok = ReadTrap(i, &placement);
      } else {
        continue;
      }
      if (!ok) return Fail("cannot read the value of " + definition.name);
      found.emplace_back(definition, placement);
    }
    // Every placement is stored before any is resolved, so forward references work.
    for (const auto& [definition, placement] : found) placements_[definition.name] = placement;
    // Taken by value so the resolved oid can be written into definition before it is pushed.
    for (auto [definition, placement] : found) {
      // A fresh set for each definition: meeting a name already on this chain means a cycle.
      std::set<std::string> seen;
      if (!Resolve(definition.name, &definition.oid, &seen)) {
        return Fail("cannot place " + definition.name + " in the tree");
      }
      module.definitions.push_back(definition);
    }
    return module;
  }

 private:
  static MibModule Fail(const std::string& why) {
    MibModule module;
    module.error = why;
    return module;
  }

  std::size_t Find(const std::string& token, std::size_t from) const {
    if (from == std::string::npos) return from;
    for (std::size_t i = from; i < tokens_.size(); ++i) {
      if (tokens_[i] == token) return i;
    }
    return std::string::npos;
  }

  // "::= { parent n ... }", each component a name, a number or name(number).
  bool ReadValueList(std::size_t assign, Placement* placement) const {
    if (assign == std::string::npos || assign + 1 >= tokens_.size() || tokens_[assign + 1] != "{") return false;
    bool first = true;
    for (std::size_t i = assign + 2; i < tokens_.size(); ++i) {
      const std::string& token = tokens_[i];
      // An empty list "{ }" fails. Example: "{ iso org(3) dod(6) 1 }" gives parent iso and numbers
      // ".3.6.1".
      if (token == "}") return !first;
      std::string number;
      if (IsNumber(token)) {
        number = token;
      } else if (i + 3 < tokens_.size() && tokens_[i + 1] == "(" && IsNumber(tokens_[i + 2]) && tokens_[i + 3] == ")") {
        number = tokens_[i + 2];
        i += 3;
      } else if (first && IsValueName(token)) {
        placement->parent = token;
        first = false;
        continue;
      } else {
        return false;
      }
      placement->numbers += "." + number;
      first = false;
    }
    // The tokens ran out before a closing brace.
    return false;
  }

  // "ENTERPRISE e ... ::= n": the trap is e.0.n.
  bool ReadTrap(std::size_t at, Placement* placement) const {
    const std::size_t enterprise = Find("ENTERPRISE", at);
    const std::size_t assign = Find("::=", at);
    // The ENTERPRISE found must come before this trap's "::="; otherwise it belongs to a later
    // definition.
    if (enterprise == std::string::npos || assign == std::string::npos || enterprise > assign ||
        assign + 1 >= tokens_.size() || !IsNumber(tokens_[assign + 1])) {
      return false;
    }
    placement->parent = tokens_[enterprise + 1];
    // Example: "ENTERPRISE sentravo ... ::= 13" places the trap at sentravo's identifier followed
    // by .0.13.
    placement->numbers = ".0." + tokens_[assign + 1];
    return true;
  }

  bool Resolve(const std::string& name, std::string* oid, std::set<std::string>* seen) const {
    // The three roots of the tree.
    static const std::map<std::string, std::string> kRoots = {{"ccitt", "0"}, {"iso", "1"}, {"joint-iso-ccitt", "2"}};
    if (auto root = kRoots.find(name); root != kRoots.end()) {
      *oid = root->second;
      return true;
    }
    auto placement = placements_.find(name);
    // A parent that is neither a root nor defined in this text, such as one that is only imported,
    // fails; so does meeting the same name twice.
    if (placement == placements_.end() || !seen->insert(name).second) return false;
    std::string parent;
    if (!Resolve(placement->second.parent, &parent, seen)) return false;
    *oid = parent + placement->second.numbers;
    return true;
  }

  std::vector<std::string> tokens_;
  std::map<std::string, Placement> placements_;
};

}  // namespace

// A fresh Reader for each call, so placements_ never carry over between texts.
MibModule ReadMibModule(const std::string& text) { return Reader(text).Read(); }

}  // namespace sentravo::testing
