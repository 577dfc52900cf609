/*
 * Reads, changes and orders the registration store. ReadStore parses the whole file, and
 * WriteStore writes a ".new" file beside the store, syncs it and renames it over the store.
 * AddRegistration and RemoveRegistration hold a StoreLock on "<store>.lock" across their whole
 * read, change and write, so two tools run at once cannot lose each other's change. Order walks
 * depends_on depth first, puts dependencies before dependants and reports a cycle; StartOrder uses
 * it strictly, while AddRegistration lets unregistered dependencies pass. Process names compare
 * without regard to case.
 */
#include "platform/console/spm/registrations.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/base/ascii.h"
#include "platform/base/files.h"
#include "platform/base/os.h"
#include "platform/console/console_paths.h"

namespace spm {
namespace {

std::string ErrnoText(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

bool ReadStore(const std::string& path, std::vector<Registration>* registrations, std::string* error) {
  os::UniqueFd fd(os::RetryOnEintr([&] { return os::Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0); }));
  if (!fd) {
    if (errno == ENOENT) {
      // The output is cleared so a vector the caller reuses does not keep older entries.
      registrations->clear();
      return true;
    }
    *error = ErrnoText("open", path);
    return false;
  }
  std::string text;
  if (os::Status status = os::ReadToEnd(fd.get(), &text); !status.ok()) {
    // ReadToEnd reports its failure in the status rather than in errno; the value is copied into
    // errno because ErrnoText reads it through strerror.
    errno = status.error();
    *error = ErrnoText("read", path);
    return false;
  }
  LrfError parse_error;
  if (!ParseStore(text, path, registrations, &parse_error)) {
    *error = parse_error.ToString();
    return false;
  }
  return true;
}

bool WriteStore(const std::string& path, const std::vector<Registration>& registrations, std::string* error) {
  // The temporary file is in the store's own directory, so the rename replaces the store in one
  // step and a reader never sees a partly written store.
  std::string tmp = path + ".new";
  std::string text = FormatStore(registrations);
  // O_TRUNC drops whatever an earlier abandoned write left, and O_NOFOLLOW makes the open fail if
  // the temporary path is a symbolic link.
  os::UniqueFd fd(os::Sys().open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) {
    *error = ErrnoText("create", tmp);
    return false;
  }
  // ErrnoText runs before the close and unlink, so the message keeps the errno of the failure. The
  // partial temporary file is removed and the store is left untouched.
  auto abandon = [&](const char* what) {
    *error = ErrnoText(what, tmp);
    fd.reset();
    os::Sys().unlink(tmp.c_str());
    return false;
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd.get(), text.data() + done, text.size() - done); });
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO supplies a reason for the message.
      if (n == 0) errno = EIO;
      return abandon("write");
    }
    done += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename, so the new store's contents are on disk before they
  // replace the old ones.
  if (os::Sys().fsync(fd.get()) != 0) return abandon("sync");
  if (!fd.Close()) return abandon("close");
  if (os::Sys().rename(tmp.c_str(), path.c_str()) != 0) return abandon("rename over the store");
  return true;
}

// Holds the store's lock file (never replaced itself) while it lives.
class StoreLock {
 public:
  bool Acquire(const std::string& store, std::string* error) {
    std::string path = store + ".lock";
    // A separate lock file is needed because the rename gives the store a new inode, and a lock on
    // the old store file would no longer guard it. flock waits for any other holder, and the lock
    // is released when fd_ closes as the StoreLock is destroyed.
    fd_.reset(os::Sys().open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd_ || os::RetryOnEintr([&] { return os::Sys().flock(fd_.get(), LOCK_EX); }) != 0) {
      *error = ErrnoText("lock", path);
      return false;
    }
    return true;
  }

 private:
  os::UniqueFd fd_;
};

bool SameName(const std::string& a, const std::string& b) { return ascii::EqualNoCase(a, b); }

// StartOrder; with allow_missing a dependency that is not registered is
// passed over, so that only a cycle fails.
bool Order(const std::vector<Registration>& registrations, const std::vector<std::string>& names, bool allow_missing,
           std::vector<std::string>* order, std::string* error) {
  enum Mark { kVisiting, kDone };
  // The keys are lower-cased so that a cycle is found even when one name is spelled with different
  // case, matching SameName.
  std::map<std::string, Mark> marks;  // by lower-case name
  std::vector<std::string> path;      // the chain being followed, for a cycle's message
  order->clear();
  // Depth first; a name met again while it is being visited closes a cycle.
  auto visit = [&](auto& self, const std::string& name, const std::string& needed_by) -> bool {
    std::string key = ascii::Lower(name);
    auto mark = marks.find(key);
    if (mark != marks.end()) {
      if (mark->second == kDone) return true;
      // The chain runs from the first occurrence of the name on the path. Example: path A, B, C
      // and a visit to B again give "dependency cycle: B -> C -> B".
      std::string chain;
      bool in = false;
      for (const std::string& p : path) {
        if (SameName(p, name)) in = true;
        if (in) chain += p + " -> ";
      }
      *error = "dependency cycle: " + chain + name;
      return false;
    }
    const Registration* r = FindRegistration(registrations, name);
    if (r == nullptr) {
      // An empty needed_by means a name that was asked for directly, and that name must be
      // registered even when allow_missing is set.
      if (allow_missing && !needed_by.empty()) return true;
      *error = needed_by.empty() ? "no process " + name + " is registered"
                                 : needed_by + " depends on " + name + ", which is not registered";
      return false;
    }
    marks[key] = kVisiting;
    path.push_back(r->name);
    for (const std::string& d : r->depends_on) {
      if (!self(self, d, r->name)) return false;
    }
    path.pop_back();
    marks[key] = kDone;
    // A name is added only after all of its dependencies. Example: A depends on B and B depends on
    // C, which gives the order C, B, A.
    order->push_back(r->name);
    return true;
  };
  for (const std::string& name : names) {
    if (!visit(visit, name, "")) return false;
  }
  return true;
}

}  // namespace

std::string StorePath() { return console::DatabaseDir() + "ovspm.registrations"; }

bool LoadRegistrations(std::vector<Registration>* registrations, std::string* error) {
  return ReadStore(StorePath(), registrations, error);
}

bool AddRegistration(const Registration& registration, std::string* replaced, std::string* error) {
  if (!IsValidLrfFileName(registration.lrf_file)) {
    *error = "bad registration file name \"" + registration.lrf_file + "\"";
    return false;
  }
  std::string path = StorePath();
  StoreLock lock;
  std::vector<Registration> all;
  if (!lock.Acquire(path, error) || !ReadStore(path, &all, error)) return false;
  replaced->clear();
  std::vector<Registration> kept;
  for (Registration& r : all) {
    // More than one entry can go: one from the same file and another with the same process name.
    // *replaced lists each removed entry, separated by commas.
    if (r.lrf_file == registration.lrf_file || SameName(r.name, registration.name)) {
      if (!replaced->empty()) *replaced += ", ";
      *replaced += r.name + " (" + r.lrf_file + ")";
    } else {
      kept.push_back(std::move(r));
    }
  }
  kept.push_back(registration);
  // A dependency not yet registered is fine (it may come later); a cycle
  // could never start.
  std::vector<std::string> order;
  // The walk starts from the new registration only, and its order is discarded; only the cycle
  // check matters here.
  if (!Order(kept, {registration.name}, true, &order, error)) return false;
  return WriteStore(path, kept, error);
}

bool RemoveRegistration(const std::string& lrf_file, std::string* removed, std::string* error) {
  std::string path = StorePath();
  StoreLock lock;
  std::vector<Registration> all;
  // The error is cleared so that "no such registration" comes back as false with an empty reason,
  // which ovdelobj turns into its own message.
  error->clear();
  if (!lock.Acquire(path, error) || !ReadStore(path, &all, error)) return false;
  for (auto it = all.begin(); it != all.end(); ++it) {
    // File names compare exactly, unlike process names. Only the first match is removed.
    if (it->lrf_file == lrf_file) {
      *removed = it->name;
      all.erase(it);
      return WriteStore(path, all, error);
    }
  }
  return false;
}

const Registration* FindRegistration(const std::vector<Registration>& registrations, const std::string& name) {
  for (const Registration& r : registrations) {
    if (SameName(r.name, name)) return &r;
  }
  return nullptr;
}

bool StartOrder(const std::vector<Registration>& registrations, const std::vector<std::string>& names,
                std::vector<std::string>* order, std::string* error) {
  return Order(registrations, names, false, order, error);
}

std::vector<std::string> Dependants(const std::vector<Registration>& registrations, const std::string& name) {
  std::vector<std::string> result;
  for (const Registration& r : registrations) {
    for (const std::string& d : r.depends_on) {
      // A registration that lists the name twice appears twice in the result.
      if (SameName(d, name)) result.push_back(r.name);
    }
  }
  return result;
}

}  // namespace spm
