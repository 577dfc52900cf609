// Message boxes.
//
// A window program (Qt) installs a handler that shows a real box and gives
// the button pressed. A windowless program's box is one line
// "caption: text" on standard error; its answer comes from the list in
// SENTRAVO_MSGBOX_ANSWERS ("OK,Cancel,Yes", taken one per box in order, names
// of any case), and without one (no list, or the list used up) it is the
// box's first button: OK, Yes, Abort or Retry.
//
// Every box, handled either way, is also appended as one line to the file
// SENTRAVO_MSGBOX_RECORD names, when it is set, so that tests can read what
// a program showed:
//   caption TAB text TAB type (8 hexadecimal digits) TAB answer name
// with backslash, tab and line feed in caption and text written as \\, \t
// and \n.
#pragma once

#include <functional>
#include <string>

#include "platform/base/windef.h"
#include "platform/winmsg/winuser.h"

// Buttons.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
// Icons.
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a box and returns the button pressed; 0 with
// ERROR_INVALID_PARAMETER for an unknown button set, or an answer (from the
// list or the handler) that is not one of the box's buttons.
int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);

namespace msgbox {

constexpr const char* kAnswersVariable = "SENTRAVO_MSGBOX_ANSWERS";
constexpr const char* kRecordVariable = "SENTRAVO_MSGBOX_RECORD";

// What shows boxes in a window program: gets the box, returns the button
// pressed (IDOK, ...). While one is installed, no line goes to standard
// error and the answer list is not read.
using Handler = std::function<int(HWND hwnd, const std::string& text, const std::string& caption, UINT type)>;

// Installs handler (an empty one removes it) and returns the one before.
Handler SetHandler(Handler handler);

// "OK", "Cancel", ... for an answer; "" for none of them.
const char* AnswerName(int answer);

}  // namespace msgbox
