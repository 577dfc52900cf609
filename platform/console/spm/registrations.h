// The process manager's registrations: one file, <install>/databases/
// ovspm.registrations (the store format of lrf.h), which ovaddobj and
// ovdelobj change and the manager reads whenever it acts on them, so the
// tools work whether or not the manager runs. Changes are made under an
// exclusive lock on a lock file beside it and written to a temporary file
// that is renamed over the store, so a reader sees the old or the new store,
// never a part.
#pragma once

#include <string>
#include <vector>

#include "platform/console/spm/lrf.h"

namespace spm {

std::string StorePath();

// The registrations in the store (none when it does not exist yet). False,
// with the reason, when it cannot be read or parsed.
bool LoadRegistrations(std::vector<Registration>* registrations, std::string* error);

// Adds a registration, replacing one from a file of the same base name and
// one of the same process name. Refused when it would close a dependency
// cycle. *replaced names what it replaced, if anything.
bool AddRegistration(const Registration& registration, std::string* replaced, std::string* error);

// Removes the registration that came from a file of this base name. False
// with an empty *error when there is none; *removed the process's name.
bool RemoveRegistration(const std::string& lrf_file, std::string* removed, std::string* error);

// The registration of the named process, or null.
const Registration* FindRegistration(const std::vector<Registration>& registrations, const std::string& name);

// The named processes and every process they depend on, dependencies first.
// False, with the reason, when a process or a dependency is not registered
// or the dependencies form a cycle.
bool StartOrder(const std::vector<Registration>& registrations, const std::vector<std::string>& names,
                std::vector<std::string>* order, std::string* error);

// The processes that depend directly on the named one.
std::vector<std::string> Dependants(const std::vector<Registration>& registrations, const std::string& name);

}  // namespace spm
