/*
 * Implements the registry calls over one shared parsed tree. Each call first turns its HKEY into a
 * path and access mask through Resolve: the four roots map to full access, and any other handle
 * must be in the live set. It then either reads a snapshot through ReadThrough or changes the tree
 * through ChangeOwnKey, a wrapper around WriteRegistry. A handle keeps only a path and a mask, so
 * every call finds its key again in the current tree, and a key that has vanished gives
 * ERROR_KEY_DELETED. Every refusal goes through Fail, whose text RegLastErrorText returns.
 */
#include "platform/registry/registry.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/registry/regexchange.h"
#include "platform/registry/regfile.h"
#include "platform/registry/regstore.h"

// An open key: the path it was opened under and the access asked for.
struct RegKeyObject {
  // Looked up again on every call; no pointer into the tree is kept, so the handle stays valid
  // across rewrites of the file.
  registry::KeyPath path;
  // Need tests this mask for any bit in common with the rights asked, not for all of them.
  REGSAM sam = 0;
};

namespace {

using registry::Fail;
using registry::Key;
using registry::KeyPath;
using registry::Snapshot;
using registry::Tree;
using registry::Value;

constexpr REGSAM kDeleteRight = 0x00010000;
// Since Need accepts any shared bit, a handle holding just one of these three rights may delete
// keys and trees. For example, KEY_WRITE shares KEY_SET_VALUE and KEY_CREATE_SUB_KEY with it.
constexpr REGSAM kRemoveAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kDeleteRight;

// Every handle given out and not yet closed, so that a stale or made-up handle
// is refused instead of followed.
struct LiveHandles {
  // Guards the set: Resolve copies a handle and RegCloseKey erases one under this lock, so a
  // handle is never read after it has been deleted.
  std::mutex mutex;
  // Raw pointers owned by the handles' callers; a pointer's presence here is what allows
  // dereferencing it.
  std::unordered_set<RegKeyObject*> set;
};

// A function-local static, so it is built once on first use, even when several threads call at the
// same time.
LiveHandles& Live() {
  static LiveHandles live;
  return live;
}

// The roots are fixed pointer values that never come from new, so they are recognised before the
// live set is consulted. Any other value gives -1.
int PredefinedRoot(HKEY key) {
  if (key == HKEY_CLASSES_ROOT) return registry::kClassesRoot;
  if (key == HKEY_CURRENT_USER) return registry::kCurrentUser;
  if (key == HKEY_LOCAL_MACHINE) return registry::kLocalMachine;
  if (key == HKEY_USERS) return registry::kUsers;
  return -1;
}

// Copies the handle object into out while holding the lock, so the rest of the call works on its
// own copy even if another thread closes the handle meanwhile.
LONG Resolve(HKEY key, RegKeyObject* out) {
  int root = PredefinedRoot(key);
  if (root >= 0) {
    out->path = KeyPath{root, {}};
    out->sam = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  LiveHandles& live = Live();
  std::lock_guard<std::mutex> hold(live.mutex);
  // Membership is checked before *key is read; null takes the same error path.
  if (key == nullptr || live.set.count(key) == 0) return Fail(ERROR_INVALID_HANDLE, "not an open registry key");
  *out = *key;
  return ERROR_SUCCESS;
}

// Ownership of the new object passes to the caller; only RegCloseKey removes it from the set and
// frees it.
HKEY NewHandle(KeyPath path, REGSAM sam) {
  auto* key = new RegKeyObject{std::move(path), sam};
  LiveHandles& live = Live();
  std::lock_guard<std::mutex> hold(live.mutex);
  live.set.insert(key);
  return key;
}

// Starts from the handle's path and lets SplitKeyPath append the subkey's parts; a null subkey
// leaves the handle's own path.
LONG Below(const RegKeyObject& handle, LPCSTR subkey, KeyPath* out) {
  *out = handle.path;
  std::string why;
  if (subkey != nullptr && registry::SplitKeyPath(subkey, &out->parts, &why) != ERROR_SUCCESS) {
    // A refused path may be very long: the message shows its start.
    constexpr std::size_t kShown = 200;
    // Reads at most 201 bytes, enough to tell whether the path is longer than 200. A 300-byte path
    // becomes its first 200 bytes plus "...".
    std::string shown(subkey, ::strnlen(subkey, kShown + 1));
    if (shown.size() > kShown) shown.replace(kShown, std::string::npos, "...");
    return Fail(ERROR_INVALID_NAME, handle.path.Text() + "\\" + shown + ": " + why);
  }
  return ERROR_SUCCESS;
}

// Example: a handle opened with KEY_READ passes a check for KEY_QUERY_VALUE, but fails one for
// kRemoveAccess because they share no bit.
LONG Need(const RegKeyObject& handle, REGSAM any_of, const char* what) {
  if ((handle.sam & any_of) != 0) return ERROR_SUCCESS;
  return Fail(ERROR_ACCESS_DENIED, handle.path.Text() + ": key not opened for " + what);
}

LONG Deleted(const KeyPath& path) { return Fail(ERROR_KEY_DELETED, path.Text() + ": the key has been deleted"); }
LONG NoKey(const KeyPath& path) { return Fail(ERROR_FILE_NOT_FOUND, path.Text() + ": no such key"); }
// The unnamed default value is shown as (default) rather than as an empty pair of quotes.
LONG NoValue(const KeyPath& path, const std::string& name) {
  return Fail(ERROR_FILE_NOT_FOUND,
              path.Text() + ": no value " + (name.empty() ? std::string("(default)") : "\"" + name + "\""));
}
LONG BadParameter(const char* call, const char* why) {
  return Fail(ERROR_INVALID_PARAMETER, std::string(call) + ": " + why);
}

// What a reading call works on: the handle, the current registry and the
// handle's own key in it.
struct ReadView {
  // A copy of the handle taken by Resolve, not the caller's object.
  RegKeyObject handle;
  std::shared_ptr<const Snapshot> snapshot;
  // Points into snapshot->tree, so it is only valid while the snapshot held beside it is kept.
  const Key* own = nullptr;
};

// Resolves the handle, checks that it was opened with one of the rights in
// need (none checked when 0) and reads the registry.
LONG ReadThrough(HKEY key, REGSAM need, const char* what, ReadView* view) {
  // The order is handle, then rights, then the file, so a bad handle or missing right is reported
  // without reading the registry.
  LONG rc = Resolve(key, &view->handle);
  if (rc == ERROR_SUCCESS && need != 0) rc = Need(view->handle, need, what);
  if (rc == ERROR_SUCCESS) rc = registry::ReadRegistry(&view->snapshot);
  if (rc != ERROR_SUCCESS) return rc;
  view->own = view->snapshot->tree.Find(view->handle.path);
  // The handle's key was removed after it was opened, possibly by another process.
  return view->own == nullptr ? Deleted(view->handle.path) : ERROR_SUCCESS;
}

// A write to the handle's key; change gets the key as it is now.
LONG ChangeOwnKey(const RegKeyObject& handle, const std::function<LONG(Tree&, Key&, bool*)>& change) {
  // Runs against the tree WriteRegistry has just read, so the key is found again there; it may
  // have been deleted since the caller's own checks.
  return registry::WriteRegistry([&](Tree& tree, bool* changed) {
    Key* key = tree.Find(handle.path);
    if (key == nullptr) return Deleted(handle.path);
    return change(tree, *key, changed);
  });
}

// Example: the text "abc" needs 4 bytes with its NUL; a DWORD always needs 4.
DWORD DataSize(const Value& value) { return value.type == REG_DWORD ? 4 : static_cast<DWORD>(value.text.size() + 1); }

// Sizes and copy as the original's value reads do.
LONG CopyData(const KeyPath& path, const Value& value, DWORD* type, void* data, DWORD* cb_data) {
  DWORD needed = DataSize(value);
  if (type != nullptr) *type = value.type;
  // Null data is a size query; it succeeds and reports the size needed when cb_data is given.
  if (data == nullptr) {
    if (cb_data != nullptr) *cb_data = needed;
    return ERROR_SUCCESS;
  }
  // Callers reject data without cb_data beforehand, so cb_data is not null here.
  if (*cb_data < needed) {
    *cb_data = needed;
    return Fail(ERROR_MORE_DATA,
                path.Text() + ": value \"" + value.name + "\" needs " + std::to_string(needed) + " bytes");
  }
  auto* out = static_cast<BYTE*>(data);
  if (value.type == REG_DWORD) {
    // Little-endian: the number 0x12345678 is written as the bytes 78 56 34 12.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value.number >> (8 * i));
  } else {
    std::memcpy(out, value.text.c_str(), needed);
  }
  *cb_data = needed;
  return ERROR_SUCCESS;
}

// A name into a caller's buffer of *cch bytes; on return *cch is its length.
bool FitsName(const std::string& name, DWORD cch) { return name.size() + 1 <= cch; }
// Callers must check FitsName first: the NUL is copied too, so the buffer needs name.size() + 1
// bytes.
void CopyName(const std::string& name, LPSTR out, DWORD* cch) {
  std::memcpy(out, name.c_str(), name.size() + 1);
  *cch = static_cast<DWORD>(name.size());
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subkey, DWORD options, REGSAM sam, HKEY* result) {
  // *result is cleared before any other check, so it is null after every later failure.
  if (result == nullptr) return BadParameter("RegOpenKeyExA", "no place for the result");
  *result = nullptr;
  if (options != 0) return BadParameter("RegOpenKeyExA", "options must be 0");
  ReadView view;
  KeyPath target;
  // Opening needs no right on the parent; the new handle simply records the sam it was asked for.
  LONG rc = ReadThrough(key, 0, nullptr, &view);
  if (rc == ERROR_SUCCESS) rc = Below(view.handle, subkey, &target);
  if (rc != ERROR_SUCCESS) return rc;
  if (view.snapshot->tree.Find(target) == nullptr) return NoKey(target);
  *result = NewHandle(std::move(target), sam);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subkey, DWORD /*reserved*/, LPSTR /*cls*/, DWORD options, REGSAM sam,
                     void* /*security*/, HKEY* result, DWORD* disposition) {
  if (result == nullptr) return BadParameter("RegCreateKeyExA", "no place for the result");
  *result = nullptr;
  if (subkey == nullptr) return BadParameter("RegCreateKeyExA", "no subkey");
  if (options != REG_OPTION_NON_VOLATILE) {
    return Fail(ERROR_NOT_SUPPORTED, "RegCreateKeyExA: only non-volatile keys are kept");
  }
  ReadView view;
  KeyPath target;
  LONG rc = ReadThrough(key, 0, nullptr, &view);
  if (rc == ERROR_SUCCESS) rc = Below(view.handle, subkey, &target);
  if (rc != ERROR_SUCCESS) return rc;
  bool created = false;
  // An existing key needs no KEY_CREATE_SUB_KEY. If another writer creates the key between this
  // check and the write, Create reports no change, so created stays false and the caller is told
  // REG_OPENED_EXISTING_KEY.
  if (view.snapshot->tree.Find(target) == nullptr) {
    rc = Need(view.handle, KEY_CREATE_SUB_KEY, "creating subkeys");
    if (rc == ERROR_SUCCESS) {
      rc = ChangeOwnKey(view.handle, [&](Tree& tree, Key&, bool* changed) {
        tree.Create(target, changed);
        created = *changed;
        return static_cast<LONG>(ERROR_SUCCESS);
      });
    }
    if (rc != ERROR_SUCCESS) return rc;
  }
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(std::move(target), sam);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Roots are never in the live set, so closing one succeeds and does nothing.
  if (PredefinedRoot(key) >= 0) return ERROR_SUCCESS;
  LiveHandles& live = Live();
  {
    std::lock_guard<std::mutex> hold(live.mutex);
    if (key == nullptr || live.set.erase(key) == 0) return Fail(ERROR_INVALID_HANDLE, "not an open registry key");
  }
  // Deleted outside the lock: after the erase, no other Resolve can reach this pointer.
  delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* cb_data) {
  if (reserved != nullptr) return BadParameter("RegQueryValueExA", "reserved must be null");
  // CopyData reads *cb_data whenever data is given.
  if (data != nullptr && cb_data == nullptr) return BadParameter("RegQueryValueExA", "data without its size");
  ReadView view;
  LONG rc = ReadThrough(key, KEY_QUERY_VALUE, "reading values", &view);
  if (rc != ERROR_SUCCESS) return rc;
  std::string value_name = name != nullptr ? name : "";
  const Value* value = view.own->FindValue(value_name);
  if (value == nullptr) return NoValue(view.handle.path, value_name);
  return CopyData(view.handle.path, *value, type, data, cb_data);
}

LONG RegGetValueA(HKEY key, LPCSTR subkey, LPCSTR value_name, DWORD flags, DWORD* type, void* data, DWORD* cb_data) {
  constexpr DWORD kKnownFlags = RRF_RT_ANY | RRF_ZEROONFAILURE;
  if ((flags & RRF_RT_ANY) == 0 || (flags & ~kKnownFlags) != 0) {
    return BadParameter("RegGetValueA", "flags must name the accepted types (RRF_RT_*)");
  }
  if (data != nullptr && cb_data == nullptr) return BadParameter("RegGetValueA", "data without its size");
  // Saved before CopyData can overwrite *cb_data with the size needed, so a failure clears the
  // caller's whole buffer.
  DWORD capacity = (data != nullptr) ? *cb_data : 0;
  ReadView view;
  KeyPath target;
  LONG rc = ReadThrough(key, 0, nullptr, &view);
  if (rc == ERROR_SUCCESS) rc = Below(view.handle, subkey, &target);
  // Through a subkey the value is read by opening that subkey for reading.
  if (rc == ERROR_SUCCESS && target.parts.size() == view.handle.path.parts.size()) {
    rc = Need(view.handle, KEY_QUERY_VALUE, "reading values");
  }
  if (rc == ERROR_SUCCESS) {
    const Key* at = view.snapshot->tree.Find(target);
    std::string name = value_name != nullptr ? value_name : "";
    const Value* value = at != nullptr ? at->FindValue(name) : nullptr;
    if (at == nullptr) {
      rc = NoKey(target);
    } else if (value == nullptr) {
      rc = NoValue(target, name);
    } else if ((flags & (value->type == REG_DWORD ? RRF_RT_REG_DWORD : RRF_RT_REG_SZ)) == 0) {
      rc = Fail(ERROR_UNSUPPORTED_TYPE, target.Text() + ": value \"" + name + "\" is " +
                                            (value->type == REG_DWORD ? "REG_DWORD" : "REG_SZ") +
                                            ", a type the caller does not accept");
    } else {
      rc = CopyData(target, *value, type, data, cb_data);
    }
  }
  if (rc != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) != 0 && data != nullptr) std::memset(data, 0, capacity);
  return rc;
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD cb_data) {
  Value value;
  value.name = name != nullptr ? name : "";
  value.type = type;
  // The arguments are checked before the handle, so a bad name or type is reported even with an
  // invalid handle.
  if (value.name.size() > registry::kMaxValueNameLength) {
    return Fail(ERROR_INVALID_PARAMETER, "RegSetValueExA: value name longer than 16383 characters");
  }
  if (type == REG_SZ) {
    if (data == nullptr && cb_data != 0) return BadParameter("RegSetValueExA", "no data");
    const char* text = reinterpret_cast<const char*>(data);
    // The text stops at the first NUL or at cb_data bytes. Example: "ab\0cd" with cb_data 5 gives
    // "ab"; with cb_data 1 it gives "a".
    value.text.assign(text != nullptr ? text : "", text != nullptr ? strnlen(text, cb_data) : 0);
  } else if (type == REG_DWORD) {
    if (data == nullptr || cb_data != 4) return BadParameter("RegSetValueExA", "a REG_DWORD takes 4 bytes");
    // Builds the number from the bytes in little-endian order, the same order CopyData writes them
    // back in.
    value.number = DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
  } else {
    return Fail(ERROR_INVALID_PARAMETER,
                "RegSetValueExA: type " + std::to_string(type) + " is not kept (only REG_SZ and REG_DWORD)");
  }
  RegKeyObject handle;
  LONG rc = Resolve(key, &handle);
  if (rc == ERROR_SUCCESS) rc = Need(handle, KEY_SET_VALUE, "setting values");
  if (rc != ERROR_SUCCESS) return rc;
  return ChangeOwnKey(handle, [&](Tree&, Key& own, bool* changed) {
    const Value* old = own.FindValue(value.name);
    *changed = old == nullptr || old->type != value.type || old->text != value.text || old->number != value.number;
    if (*changed) own.SetValue(value);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  RegKeyObject handle;
  LONG rc = Resolve(key, &handle);
  if (rc == ERROR_SUCCESS) rc = Need(handle, KEY_SET_VALUE, "deleting values");
  if (rc != ERROR_SUCCESS) return rc;
  std::string value_name = name != nullptr ? name : "";
  return ChangeOwnKey(handle, [&](Tree&, Key& own, bool* changed) {
    *changed = own.DeleteValue(value_name);
    // Nothing was deleted, so changed stays false and the error is returned from inside the write.
    return *changed ? static_cast<LONG>(ERROR_SUCCESS) : NoValue(handle.path, value_name);
  });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subkey) {
  if (subkey == nullptr) return BadParameter("RegDeleteKeyA", "no subkey");
  RegKeyObject handle;
  KeyPath target;
  LONG rc = Resolve(key, &handle);
  if (rc == ERROR_SUCCESS) rc = Need(handle, kRemoveAccess, "deleting keys");
  if (rc == ERROR_SUCCESS) rc = Below(handle, subkey, &target);
  if (rc != ERROR_SUCCESS) return rc;
  // Only a root handle with no subkey parts gets here; any deeper target has at least one part.
  if (target.parts.empty()) return Fail(ERROR_ACCESS_DENIED, target.Text() + ": a root key cannot be deleted");
  return ChangeOwnKey(handle, [&](Tree& tree, Key&, bool* changed) {
    const Key* doomed = tree.Find(target);
    if (doomed == nullptr) return NoKey(target);
    // Values alone do not block the deletion, only subkeys; the key's values go with it.
    if (!doomed->subkeys.empty()) {
      return Fail(ERROR_ACCESS_DENIED, target.Text() + ": the key has subkeys (delete them first, or the tree)");
    }
    *changed = tree.Remove(target);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subkey) {
  RegKeyObject handle;
  KeyPath target;
  LONG rc = Resolve(key, &handle);
  if (rc == ERROR_SUCCESS) rc = Need(handle, kRemoveAccess, "deleting keys");
  if (rc == ERROR_SUCCESS) rc = Below(handle, subkey, &target);
  if (rc != ERROR_SUCCESS) return rc;
  // A target deeper than the handle is removed whole. The handle's own key is only emptied, since
  // the key itself stays.
  bool whole = target.parts.size() > handle.path.parts.size();
  return ChangeOwnKey(handle, [&](Tree& tree, Key& own, bool* changed) {
    if (!whole) {
      // The key itself stays; only what it holds goes.
      *changed = !own.values.empty() || !own.subkeys.empty();
      own.values.clear();
      own.subkeys.clear();
      return static_cast<LONG>(ERROR_SUCCESS);
    }
    *changed = tree.Remove(target);
    return *changed ? static_cast<LONG>(ERROR_SUCCESS) : NoKey(target);
  });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* cch_name, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* cb_data) {
  if (reserved != nullptr) return BadParameter("RegEnumValueA", "reserved must be null");
  if (name == nullptr || cch_name == nullptr) return BadParameter("RegEnumValueA", "no buffer for the name");
  if (data != nullptr && cb_data == nullptr) return BadParameter("RegEnumValueA", "data without its size");
  ReadView view;
  LONG rc = ReadThrough(key, KEY_QUERY_VALUE, "reading values", &view);
  if (rc != ERROR_SUCCESS) return rc;
  const KeyPath& path = view.handle.path;
  // Indexes are positions in the current snapshot, so a change between calls can shift or skip
  // entries.
  if (index >= view.own->values.size()) return Fail(ERROR_NO_MORE_ITEMS, path.Text() + ": no more values");
  const Value& value = view.own->values[index];
  bool name_fits = FitsName(value.name, *cch_name);
  // Null data skips the size check, as a name-only enumeration.
  bool data_fits = data == nullptr || *cb_data >= DataSize(value);
  // Both shortfalls are reported in one failure, and neither buffer is written.
  if (!name_fits || !data_fits) {
    if (!name_fits) *cch_name = static_cast<DWORD>(value.name.size() + 1);
    if (!data_fits) *cb_data = DataSize(value);
    if (type != nullptr) *type = value.type;
    return Fail(ERROR_MORE_DATA, path.Text() + ": buffer too small for value " + std::to_string(index));
  }
  CopyName(value.name, name, cch_name);
  return CopyData(path, value, type, data, cb_data);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* cch_name, DWORD* reserved, LPSTR cls, DWORD* cch_class,
                   void* last_write_time) {
  if (reserved != nullptr) return BadParameter("RegEnumKeyExA", "reserved must be null");
  if (name == nullptr || cch_name == nullptr) return BadParameter("RegEnumKeyExA", "no buffer for the name");
  ReadView view;
  LONG rc = ReadThrough(key, KEY_ENUMERATE_SUB_KEYS, "enumerating subkeys", &view);
  if (rc != ERROR_SUCCESS) return rc;
  const KeyPath& path = view.handle.path;
  if (index >= view.own->subkeys.size()) return Fail(ERROR_NO_MORE_ITEMS, path.Text() + ": no more subkeys");
  const Key& sub = view.own->subkeys[index];
  if (!FitsName(sub.name, *cch_name)) {
    *cch_name = static_cast<DWORD>(sub.name.size() + 1);
    return Fail(ERROR_MORE_DATA, path.Text() + ": buffer too small for subkey " + std::to_string(index));
  }
  CopyName(sub.name, name, cch_name);
  if (cls != nullptr && cch_class != nullptr) {
    // cls gets an empty string only if it has room for the NUL.
    if (*cch_class > 0) cls[0] = '\0';
    *cch_class = 0;
  }
  if (last_write_time != nullptr) {
    // FILETIME: 100-nanosecond intervals since 1601-01-01.
    const timespec& t = view.snapshot->mtime;
    // Seconds and nanoseconds become 100 ns ticks from the FILETIME epoch. Example: tv_sec 0 and
    // tv_nsec 150 give 11644473600 × 10^7 + 1 ticks.
    std::uint64_t ticks = (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
                          static_cast<std::uint64_t>(t.tv_nsec) / 100;
    // Split into the low DWORD first and then the high one, the FILETIME layout.
    DWORD parts[2] = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    std::memcpy(last_write_time, parts, sizeof parts);
  }
  return ERROR_SUCCESS;
}

std::string RegLastErrorText() { return registry::LastFailureText(); }

namespace registry {

// Needs KEY_QUERY_VALUE on the handle even when the export is of a subkey.
LONG ExportKey(HKEY key, LPCSTR subkey, std::string* text) {
  ReadView view;
  KeyPath target;
  LONG rc = ReadThrough(key, KEY_QUERY_VALUE, "reading values", &view);
  if (rc == ERROR_SUCCESS) rc = Below(view.handle, subkey, &target);
  if (rc != ERROR_SUCCESS) return rc;
  const Tree& tree = view.snapshot->tree;
  const Key* at = tree.Find(target);
  if (at == nullptr) return NoKey(target);
  // The path as stored, so that the export keeps the keys' own case.
  KeyPath stored{target.root, {}};
  // Each step succeeds because Find already located the target in this same snapshot; the walk
  // only picks up the stored spelling of each name.
  const Key* walk = &tree.roots[target.root];
  for (const auto& part : target.parts) {
    walk = walk->FindSubkey(part);
    stored.parts.push_back(walk->name);
  }
  *text = FormatSubtree(stored, *at);
  return ERROR_SUCCESS;
}

LONG ImportRegText(const std::string& text, const std::string& source) {
  std::vector<RegOp> ops;
  ParseError error;
  // Deletion lines are allowed here, unlike in the stored file.
  if (!ParseRegText(text, true, &ops, &error)) {
    return Fail(ERROR_INVALID_DATA, source + ":" + std::to_string(error.line) + ": " + error.reason);
  }
  return WriteRegistry([&](Tree& tree, bool* changed) {
    // All operations go into one write, so the file changes once or not at all. Any parsed
    // operation counts as a change.
    ApplyRegOps(ops, &tree);
    *changed = !ops.empty();
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

}  // namespace registry
