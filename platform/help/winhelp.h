// Opening the suite's help, as WinHelp does: the help viewer (the program
// winhlp32, found as WinExec finds a program) is started on a help file,
// at a topic chosen by its context number or at the contents.
//
// A help file is the suite's own format (see the help viewer); a bare file
// name is looked for in the station's Windows directory, as help files are.
#pragma once

#include "platform/base/windef.h"
#include "platform/winmsg/winuser.h"

using ULONG_PTR = std::uintptr_t;

// Commands.
inline constexpr UINT HELP_CONTEXT = 0x0001;   // data: the topic's context number
inline constexpr UINT HELP_QUIT = 0x0002;      // close the viewer this process opened
inline constexpr UINT HELP_CONTENTS = 0x0003;  // data: ignored
inline constexpr UINT HELP_FINDER = 0x000b;    // data: ignored

// Starts the viewer on help_file for command; hwnd (may be NULL) is the
// window asking. TRUE when the viewer started; FALSE with the last error
// when the file or the viewer is not there or it could not be started
// (ERROR_FILE_NOT_FOUND, ERROR_INVALID_PARAMETER for an unknown command).
BOOL WinHelpA(HWND hwnd, LPCSTR help_file, UINT command, ULONG_PTR data);
