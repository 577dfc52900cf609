// Reads the definitions of a MIB module's text, so that the tests check
// every name the module defines, a name added later included, against
// net-snmp: the module's name, and each OBJECT IDENTIFIER, OBJECT-TYPE and
// TRAP-TYPE with the identifier its text gives it. Enough ASN.1 for our
// own module (comments, strings, value lists), not a parser for any MIB.
#pragma once

#include <string>
#include <vector>

namespace sentravo::testing {

struct MibDefinition {
  std::string name;
  std::string macro;  // "OBJECT IDENTIFIER", "OBJECT-TYPE" or "TRAP-TYPE"
  std::string oid;    // dotted, from the tree's root: an SMIv1 trap is its enterprise, 0 and its number
};

struct MibModule {
  std::string name;
  std::vector<MibDefinition> definitions;  // in the order of the text
  std::string error;                       // why the text could not be read; empty when it could
};

MibModule ReadMibModule(const std::string& text);

}  // namespace sentravo::testing
