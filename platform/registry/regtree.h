// The registry in memory: four root keys, each a tree of keys holding values in
// file order. Pure data, no I/O; names compare with ASCII case folding.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/windef.h"

namespace registry {

inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// Keys nest at most this many levels below their root, as on the original
// platform.
inline constexpr std::size_t kMaxKeyDepth = 512;

enum Root : int { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kUsers = 3, kRootCount = 4 };

// The long name of a root ("HKEY_LOCAL_MACHINE").
const char* RootName(int root);
// The root of a long name, any case; -1 for none.
int RootFromLongName(std::string_view name);

struct Value {
  std::string name;  // "" is the default value
  DWORD type = 1;    // REG_SZ or REG_DWORD
  std::string text;  // REG_SZ, without its NUL
  DWORD number = 0;  // REG_DWORD
};

struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<Key> subkeys;

  Key* FindSubkey(std::string_view n);
  const Key* FindSubkey(std::string_view n) const;
  Value* FindValue(std::string_view n);
  const Value* FindValue(std::string_view n) const;
  // Adds the value last, or replaces the type and data of the one there.
  void SetValue(Value value);
  bool DeleteValue(std::string_view n);
  bool DeleteSubkey(std::string_view n);
};

// A key's place: its root and the names below it (none for the root itself).
struct KeyPath {
  int root = kLocalMachine;
  std::vector<std::string> parts;

  // "HKEY_LOCAL_MACHINE\SOFTWARE\PulseWatch".
  std::string Text() const;
  KeyPath Child(std::string_view name) const;
};

// Splits a subkey text on backslashes and appends the names to *parts. One
// trailing backslash is allowed. Returns ERROR_SUCCESS, or ERROR_INVALID_NAME
// (with the reason in *why) for an empty name between backslashes, a name
// longer than kMaxKeyNameLength or one holding a control character, and for a
// path that would take *parts deeper than kMaxKeyDepth.
DWORD SplitKeyPath(std::string_view subkey, std::vector<std::string>* parts, std::string* why);

struct Tree {
  std::array<Key, kRootCount> roots;

  Tree();
  Key* Find(const KeyPath& path);
  const Key* Find(const KeyPath& path) const;
  // Finds or makes the key and its missing parents; *created tells whether
  // anything was made.
  Key* Create(const KeyPath& path, bool* created);
  // Removes the key and its subtree; false when it is not there. A root is
  // never removed.
  bool Remove(const KeyPath& path);
};

}  // namespace registry
