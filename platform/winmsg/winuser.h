// Windows and window messages between the station's programs.
//
// A program registers a window class, creates a (hidden) window of it and
// runs the message loop; another program, or another thread, finds the
// window by its class and sends it messages. A window procedure always runs
// on the thread that created the window: a message sent from that thread
// calls it directly, any other sender's message is handled inside that
// thread's GetMessageA / PeekMessageA (or while that thread itself waits in
// SendMessageA), and the sender waits for the procedure's result.
//
// Every top-level window is a listening socket of its own under the station's
// run/windows/, in a directory per class, so windows are found across the
// processes of one station and nowhere else. Only hidden top-level windows
// exist here: nothing is drawn, and a window with a parent is refused.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/windef.h"

#ifndef CALLBACK
#define CALLBACK
#endif

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ATOM = WORD;
using DWORD_PTR = std::uintptr_t;
using PDWORD_PTR = DWORD_PTR*;

// A window: a value of its own in this process, the same value in every
// process that finds it (the creating process and a serial number).
struct HWND__;
using HWND = HWND__*;
// Resource handles a window class names. The windows here are never drawn,
// so these only have to be told apart.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

// What WM_CREATE's lParam points to.
struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // GetTickCount when it was posted
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;

// Class styles, window styles, positions: accepted and kept; nothing is drawn.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_OWNDC = 0x0020;
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);
constexpr int COLOR_WINDOW = 5;

// Stock icon and cursor names for LoadIconA / LoadCursorA with no instance.
#define IDI_APPLICATION reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(32512))
#define IDC_ARROW reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(32512))

// PeekMessageA.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// SendMessageTimeoutA flags (the bound is what counts here).
constexpr UINT SMTO_NORMAL = 0x0000;
constexpr UINT SMTO_BLOCK = 0x0001;
constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;

// How long SendMessageA waits for another thread's or process's window
// procedure before it gives up (0, last error ERROR_TIMEOUT): a receiver that
// hangs must not hang its senders too.
constexpr UINT kSendMessageTimeoutMs = 10000;

// Longest class name, in bytes: the name (hex-encoded) is a directory's name.
constexpr std::size_t kMaxClassName = 127;

// Registers a class of this process. Class names compare without regard to
// ASCII case. 0 on failure (ERROR_CLASS_ALREADY_EXISTS, ERROR_INVALID_PARAMETER
// for a missing procedure or an empty or too long name).
ATOM RegisterClassA(const WNDCLASSA* window_class);

// Creates a hidden top-level window of a registered class, owned by the
// calling thread: WM_CREATE reaches its procedure (-1 refuses the window),
// then the window can be found and sent to. NULL on failure, with the last
// error. A parent is refused (ERROR_NOT_SUPPORTED): only top-level windows.
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
HWND CreateWindowA(LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width, int height, HWND parent,
                   HMENU menu, HINSTANCE instance, void* param);

// Destroys a window of the calling thread: its procedure gets WM_DESTROY, then
// it can no longer be found; senders still waiting get 0. FALSE with
// ERROR_INVALID_WINDOW_HANDLE, or ERROR_ACCESS_DENIED for another thread's.
BOOL DestroyWindow(HWND hwnd);

// Whether the window exists (and, for another process's, that the process
// holding it is alive).
BOOL IsWindow(HWND hwnd);

// The first top-level window of the class (the oldest) among all processes
// of this station, whose title equals window_name unless that is NULL. Only
// a window that a living process holds is found: a window whose process has
// died is not, and what such a process left behind is removed. parent and
// after must be NULL. NULL when there is none.
HWND FindWindowExA(HWND parent, HWND after, LPCSTR class_name, LPCSTR window_name);
HWND FindWindowA(LPCSTR class_name, LPCSTR window_name);

// Sends a message and waits for the window procedure's result. From the
// window's own thread the procedure is called directly; otherwise the
// message is handled on that thread inside its message loop, and this thread
// waits at most kSendMessageTimeoutMs (0 and ERROR_TIMEOUT after that),
// handling the messages sent to its own windows meanwhile. 0 with
// ERROR_INVALID_WINDOW_HANDLE when there is no such window or it went away.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// SendMessageA with a bound of timeout_ms; the procedure's result in *result.
// Nonzero when the message was handled; 0 on time-out (ERROR_TIMEOUT) or
// failure. flags are accepted (SMTO_*): the bound holds in every case.
LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT flags, UINT timeout_ms,
                            PDWORD_PTR result);

// Queues a message for the window's thread (hwnd NULL: the calling thread)
// and returns at once. FALSE with ERROR_INVALID_WINDOW_HANDLE when there is
// no such window.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Waits for the calling thread's next posted message (for a window in the
// filter, whose number lies in min..max; 0 and 0 take any) and handles the
// sent messages and watched descriptors meanwhile. 0 when the message is
// WM_QUIT, -1 on failure, else nonzero.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT min, UINT max);

// GetMessageA without waiting: TRUE when a message was there (removed with
// PM_REMOVE, WM_QUIT included).
BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove);

// No keyboard reaches a hidden window: nothing to translate, FALSE.
BOOL TranslateMessage(const MSG* msg);

// Calls the procedure of the message's window (of this thread) and returns
// its result; 0 for a message without a window.
LRESULT DispatchMessageA(const MSG* msg);

// Asks the calling thread's loop to end: GetMessageA gives WM_QUIT with
// wParam exit_code once the posted messages before it are taken.
void PostQuitMessage(int exit_code);

// What a window does with a message its procedure leaves: WM_CLOSE destroys
// the window; every other message gives 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Stock resources: non-NULL handles, one per name.
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

namespace winmsg {

// Watches a descriptor from the calling thread's message loop: whenever it is
// ready for the events asked (POLLIN, POLLOUT, ...; level-triggered, so the
// callback must take what is there), callback(fd, events seen) runs on this
// thread inside GetMessageA / PeekMessageA. Watching it again replaces the
// callback. The caller keeps the descriptor and unwatches it before closing
// it. False with the last error when it cannot be watched.
using DescriptorCallback = std::function<void(int fd, unsigned events)>;
bool WatchDescriptor(int fd, unsigned events, DescriptorCallback callback);
void UnwatchDescriptor(int fd);

// A descriptor that is readable whenever the calling thread's loop has work:
// a posted message, a sent message, a watched descriptor ready. A program
// with a loop of its own (a Qt program) watches it and then calls
// PeekMessageA(..., PM_REMOVE) until it gives FALSE, dispatching each
// message. It belongs to the thread's loop: never close it. -1 on failure.
int MessageLoopDescriptor();

}  // namespace winmsg
