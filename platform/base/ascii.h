// Case folding as the station's names want it: only the ASCII letters fold,
// whatever the locale, so that "Node-7" and "NODE-7" are one name and a byte
// above 0x7F is always itself.
#pragma once

#include <string>
#include <string_view>

namespace ascii {

inline char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string Lower(std::string text) {
  for (char& c : text) c = Lower(c);
  return text;
}

inline std::string Upper(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace ascii
