// Shared pieces of the kernel-object tests: a fixture with a fresh station
// root that puts the real system calls back afterwards, and a handle owner.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/os.h"
#include "platform/kobj/kobj.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace kobj_test {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

class KobjTest : public sentravo::testing::StationTest {
 protected:
  void TearDown() override { os::ResetForTests(); }

  // The object files now in the run directory, sorted.
  static std::vector<std::string> ObjectFiles() {
    std::vector<std::string> names;
    std::string dir = station::RunDir();
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name.rfind("kobj.", 0) == 0) names.push_back(name);
      }
      ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace kobj_test
