// MapSync: the node status synchroniser (mapsync.h).
#include "openview/mapsync/mapsync.h"
#include "platform/base/usage.h"
#include "program_usage.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  return mapsync::Run(argc, argv);
}
