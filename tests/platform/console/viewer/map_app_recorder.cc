// A map application for the viewer's tests: connects to the map session,
// takes every action, and appends what it gets to the record file named by
// its first argument, one line each:
//   connected
//   action ACTION item MENU-ITEM objects ID,ID,... argv ARG ARG ...
//   end normal=0|1
// It leaves when the session ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/console/ovw.h"
#include "platform/winmsg/winuser.h"

namespace {

std::string g_record;

void Record(const std::string& line) {
  if (FILE* f = std::fopen(g_record.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void OnAction(void*, const char* action, const char* menu_item, OVwObjectIdList* selections, int argc, char** argv) {
  std::string line = std::string("action ") + action + " item " + menu_item + " objects ";
  for (int i = 0; selections && i < selections->count; ++i) {
    line += (i ? "," : "") + std::to_string(selections->object_ids[i]);
  }
  line += " argv";
  for (int i = 0; i < argc; ++i) line += std::string(" ") + argv[i];
  Record(line);
}

void OnEnd(void*, int, OVwBoolean normal_end) {
  Record(std::string("end normal=") + (normal_end ? "1" : "0"));
  std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_record = argv[1];
  if (_OVwInit(kOVwInterfaceVersion) < 0) {
    Record("init failed");
    return 1;
  }
  if (OVwAddCallback(kOVwEndSession, nullptr, OnEnd, nullptr) < 0 ||
      OVwAddActionCallback(nullptr, OnAction, nullptr) < 0) {
    Record("callbacks failed");
    return 1;
  }
  Record("connected");
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  return 1;
}
