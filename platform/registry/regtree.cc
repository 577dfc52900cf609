/*
 * Keeps the registry as plain nested vectors: a Tree holds the four root keys, and each Key holds
 * its values and subkeys in the order they were added. Every lookup is a linear, ASCII
 * case-insensitive scan through FindByName. SplitKeyPath checks user text and turns it into
 * KeyPath names, which Tree walks to find, create or remove keys. The pointers that finders and
 * Create return point into these vectors, so a later insert or erase in the same vector can leave
 * them dangling.
 */
#include "platform/registry/regtree.h"

#include <algorithm>

#include "platform/base/ascii.h"

namespace registry {
namespace {

// Ordered as the Root enum, so index kLocalMachine (2) gives "HKEY_LOCAL_MACHINE"; RootName and
// RootFromLongName both index this array.
constexpr const char* kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                "HKEY_USERS"};

template <typename T>
auto FindByName(T& items, std::string_view name) {
  // T is deduced with its constness, so one template serves both the const and the mutable
  // finders; the first match in vector order wins.
  return std::find_if(items.begin(), items.end(),
                      [&](const auto& item) { return ascii::EqualNoCase(item.name, name); });
}

}  // namespace

const char* RootName(int root) { return kRootNames[root]; }

int RootFromLongName(std::string_view name) {
  for (int i = 0; i < kRootCount; ++i) {
    // Only long names match, in any case: "hkey_users" gives 3.
    if (ascii::EqualNoCase(name, kRootNames[i])) return i;
  }
  return -1;
}

Key* Key::FindSubkey(std::string_view n) {
  auto it = FindByName(subkeys, n);
  return it == subkeys.end() ? nullptr : &*it;
}

const Key* Key::FindSubkey(std::string_view n) const {
  auto it = FindByName(subkeys, n);
  return it == subkeys.end() ? nullptr : &*it;
}

Value* Key::FindValue(std::string_view n) {
  auto it = FindByName(values, n);
  return it == values.end() ? nullptr : &*it;
}

const Value* Key::FindValue(std::string_view n) const {
  auto it = FindByName(values, n);
  return it == values.end() ? nullptr : &*it;
}

void Key::SetValue(Value value) {
  if (Value* old = FindValue(value.name)) {
    // The value keeps the name it was created with and its place.
    old->type = value.type;
    old->text = std::move(value.text);
    old->number = value.number;
  } else {
    values.push_back(std::move(value));
  }
}

bool Key::DeleteValue(std::string_view n) {
  auto it = FindByName(values, n);
  if (it == values.end()) return false;
  // Erasing keeps the order of the remaining values but moves them, so earlier pointers from
  // FindValue into this key no longer hold.
  values.erase(it);
  return true;
}

bool Key::DeleteSubkey(std::string_view n) {
  auto it = FindByName(subkeys, n);
  if (it == subkeys.end()) return false;
  subkeys.erase(it);
  return true;
}

std::string KeyPath::Text() const {
  std::string text = RootName(root);
  for (const auto& part : parts) {
    text += '\\';
    text += part;
  }
  return text;
}

KeyPath KeyPath::Child(std::string_view name) const {
  KeyPath child = *this;
  child.parts.emplace_back(name);
  return child;
}

DWORD SplitKeyPath(std::string_view subkey, std::vector<std::string>* parts, std::string* why) {
  // Only one trailing backslash is dropped: "SOFTWARE\Foo\" gives SOFTWARE and Foo, while "Foo\\"
  // still ends in an empty name and fails.
  if (!subkey.empty() && subkey.back() == '\\') subkey.remove_suffix(1);
  if (subkey.empty()) return ERROR_SUCCESS;
  std::size_t start = 0;
  while (true) {
    std::size_t end = subkey.find('\\', start);
    std::string_view name = subkey.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (name.empty()) {
      *why = "empty key name in \"" + std::string(subkey) + "\"";
      return ERROR_INVALID_NAME;
    }
    if (name.size() > kMaxKeyNameLength) {
      *why = "key name longer than 255 characters";
      return ERROR_INVALID_NAME;
    }
    for (char c : name) {
      auto u = static_cast<unsigned char>(c);
      // Bytes below space and DEL are refused; bytes from 0x80 up pass unchecked.
      if (u < 0x20 || u == 0x7f) {
        *why = "key names cannot hold control characters";
        return ERROR_INVALID_NAME;
      }
    }
    // Counts names already in *parts, so a caller's prefix counts toward the depth; on this or any
    // failure, names appended before it stay in *parts.
    if (parts->size() >= kMaxKeyDepth) {
      *why = "key path deeper than " + std::to_string(kMaxKeyDepth) + " levels";
      return ERROR_INVALID_NAME;
    }
    parts->emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ERROR_SUCCESS;
}

Tree::Tree() {
  for (int i = 0; i < kRootCount; ++i) roots[i].name = kRootNames[i];
}

Key* Tree::Find(const KeyPath& path) {
  Key* key = &roots[path.root];
  for (const auto& part : path.parts) {
    key = key->FindSubkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

const Key* Tree::Find(const KeyPath& path) const { return const_cast<Tree*>(this)->Find(path); }

Key* Tree::Create(const KeyPath& path, bool* created) {
  *created = false;
  Key* key = &roots[path.root];
  for (const auto& part : path.parts) {
    Key* next = key->FindSubkey(part);
    if (next == nullptr) {
      // push_back can move this key's existing subkeys, so pointers into them taken earlier stop
      // holding; next is read from back() after the push.
      key->subkeys.push_back(Key{part, {}, {}});
      next = &key->subkeys.back();
      *created = true;
    }
    key = next;
  }
  return key;
}

bool Tree::Remove(const KeyPath& path) {
  // A path with no names is a root, so a root is refused here.
  if (path.parts.empty()) return false;
  // The parent is every name but the last: removing {SOFTWARE, X} deletes X, with its whole
  // subtree, from SOFTWARE's subkeys.
  KeyPath parent{path.root, {path.parts.begin(), path.parts.end() - 1}};
  Key* key = Find(parent);
  return key != nullptr && key->DeleteSubkey(path.parts.back());
}

}  // namespace registry
