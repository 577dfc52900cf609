// MapPainter: the map status painter (mappainter.h).
#include "openview/mappainter/mappainter.h"
#include "platform/base/usage.h"
#include "program_usage.h"

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  return mappainter::Run(argc, argv);
}
