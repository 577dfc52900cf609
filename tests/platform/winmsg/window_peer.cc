// A program with one hidden window, for the window tests:
//   window_peer CLASS TITLE
// registers CLASS, creates the window titled TITLE, prints "ready HWND" and
// runs its message loop; prints "quit CODE" when the loop ends and exits with
// that code. Its window procedure:
//   WM_USER+2 (status)  prints "status W", returns W * 3 + L
//   WM_USER+3 (ask)     sends WM_USER+9 with wParam 5 to the window W, returns its answer + 1
//   WM_USER+4 (hang)    never returns
//   WM_USER+5 (posted)  prints "posted W"
//   WM_DESTROY          posts the quit message with code 3
#include <unistd.h>

#include <cstdio>

#include "platform/winmsg/winuser.h"

namespace {

LRESULT CALLBACK PeerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_USER + 2:
      std::printf("status %lu\n", static_cast<unsigned long>(wparam));
      return static_cast<LRESULT>(wparam * 3) + lparam;
    case WM_USER + 3:
      return SendMessageA(reinterpret_cast<HWND>(wparam), WM_USER + 9, 5, 0) + 1;
    case WM_USER + 4:
      for (;;) ::pause();
    case WM_USER + 5:
      std::printf("posted %lu\n", static_cast<unsigned long>(wparam));
      return 0;
    case WM_DESTROY:
      PostQuitMessage(3);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  WNDCLASSA window_class{};
  window_class.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = PeerProc;
  window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(COLOR_WINDOW + 1));
  window_class.lpszClassName = argv[1];
  if (RegisterClassA(&window_class) == 0) return 65;
  HWND hwnd = CreateWindowA(argv[1], argv[2], WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL, 0, 0, CW_USEDEFAULT,
                            CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (hwnd == nullptr) {
    std::printf("error %u\n", GetLastError());
    return 66;
  }
  std::printf("ready %lu\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  MSG msg;
  BOOL got;
  while ((got = GetMessageA(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (got < 0) return 67;
  std::printf("quit %lu\n", static_cast<unsigned long>(msg.wParam));
  return static_cast<int>(msg.wParam);
}
