// Named objects in the run directory: names to file paths, the lock that
// serialises create/open/remove decisions, and the test of whether anybody
// still holds an object.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/base/os.h"
#include "platform/base/windef.h"

namespace kobj::internal {

// The layer's descriptors and retries are the platform's.
using os::RetryOnEintr;
using os::UniqueFd;

// The file name (no directory) of an object name, or empty when the name is
// refused (see kobj.h). The encoding is one-to-one.
std::string EncodeName(std::string_view name);

struct ObjectPath {
  std::string dir;   // the run directory, ending with '/'
  std::string path;  // dir + the object's file name
};

// The path of a named object; false with the last error set (a refused name:
// ERROR_INVALID_NAME; a run directory that cannot be made: from errno).
bool ResolveName(const char* name, ObjectPath* out);

// The exclusive flock on <run>/kobj-lock, held for the lifetime of the
// object. Every create, open and last-close removal of a named object happens
// under it. A process must not take it twice (the second would wait for the
// first): nothing that may destroy an object runs while it is held.
class NameLock {
 public:
  explicit NameLock(const std::string& dir);
  // False, with the last error set, when the lock could not be had.
  bool ok() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

enum class ObjectKind { kNone, kEvent, kMapping, kOther };

struct LiveObject {
  ObjectKind kind = ObjectKind::kNone;
  // kEvent: the FIFO open for reading and writing. kMapping: the file open
  // (read-write when asked for, else read-only) with a shared flock taken.
  UniqueFd fd;
};

// Opens the live object at path, if any. A file that nobody holds any more
// is removed and reported as kNone. A live object of the kind not asked for
// is reported with its kind but no descriptor. False with the last error set
// when the system fails.
// REQUIRES: the NameLock of the path's directory.
bool OpenLive(const std::string& path, ObjectKind wanted, bool writable, LiveObject* out);

// Removes the object file at path when nobody holds it any more and it is
// still the file (dev, ino) the caller had. Called after a holder has let go.
// Takes the NameLock itself.
void RemoveIfUnheld(const std::string& dir, const std::string& path, dev_t dev, ino_t ino);

}  // namespace kobj::internal
