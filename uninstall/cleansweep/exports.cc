// CleanSweep's entry points, called by the uninstaller before and after it
// removes the suite's files. Both return 1 whatever happened: every failure
// is logged and the procedure goes on.
#include "uninstall/cleansweep/sweep.h"

extern "C" {

__attribute__((visibility("default"))) int UninstInitialize() {
  cleansweep::Initialize();
  return 1;
}

__attribute__((visibility("default"))) int UninstUnInitialize() {
  cleansweep::UnInitialize();
  return 1;
}

}  // extern "C"
