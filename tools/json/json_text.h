// The tools' JSON output: texts written as JSON strings.
#pragma once

#include <string>

namespace jsontext {

// JSON text of a string, quotes included: quotes, backslashes and control
// characters escaped, other bytes as they are.
std::string JsonString(const std::string& text);

}  // namespace jsontext
