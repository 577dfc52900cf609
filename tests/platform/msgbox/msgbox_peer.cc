// A windowless program that shows three message boxes and prints the
// answers on one line.
#include <cstdio>

#include "platform/msgbox/msgbox.h"

int main() {
  int first = MessageBoxA(nullptr, "This may take some time. Please wait...", "Sentravo Settings",
                          MB_OKCANCEL | MB_ICONINFORMATION);
  int second =
      MessageBoxA(nullptr, "Usage:\nAlertTuner -a IPAddress \nAlertTuner FileName.", "ERROR", MB_OK | MB_ICONSTOP);
  int third = MessageBoxA(nullptr, "Unable to Register with DMI", "ZorvSMSMIF", MB_YESNO | MB_ICONERROR);
  std::printf("%d %d %d\n", first, second, third);
  return 0;
}
