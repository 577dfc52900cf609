// registry.reg on disk: locked reads through a per-process cache of the parsed
// file, and atomic whole-file writes (see registry.h for the rules).
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/windef.h"
#include "platform/registry/regtree.h"

namespace registry {

// One parsed state of the file. Never changed once made: readers share it.
struct Snapshot {
  Tree tree;
  struct timespec mtime = {0, 0};  // of the file it was read from; 0 when there was none
};

// Records a failure for RegLastErrorText() and returns code.
LONG Fail(LONG code, std::string text);
const std::string& LastFailureText();

// The current state under a shared lock. Fails with ERROR_BADDB for a
// malformed file, or the error of the file system.
LONG ReadRegistry(std::shared_ptr<const Snapshot>* snapshot);

// Changes the registry under the exclusive lock: change gets a copy of the
// current tree and returns ERROR_SUCCESS with *changed set when there is
// something to write. Any other result is returned as it is, nothing written.
LONG WriteRegistry(const std::function<LONG(Tree& tree, bool* changed)>& change);

}  // namespace registry
