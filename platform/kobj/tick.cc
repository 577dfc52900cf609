#include "platform/base/os.h"
#include "platform/kobj/kobj.h"

DWORD GetTickCount() {
  // The count wraps as the original's 32-bit one does; a clock that cannot be
  // read gives 0.
  return static_cast<DWORD>(os::MonotonicMs());
}
