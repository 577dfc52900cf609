// Starting a program from a command line, as WinExec does: the line is split
// into arguments as the Windows C runtime splits it, the program is looked
// for, and it is started detached with the station's environment. Nothing
// ever passes through a shell: ';', '|', '$(...)', '>' and '&' are ordinary
// characters of an argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/windef.h"

// Window states. The programs started here have no window: accepted and
// ignored.
constexpr UINT SW_HIDE = 0;
constexpr UINT SW_SHOWNORMAL = 1;
constexpr UINT SW_NORMAL = 1;
constexpr UINT SW_SHOWMINIMIZED = 2;
constexpr UINT SW_SHOWMAXIMIZED = 3;
constexpr UINT SW_SHOW = 5;
constexpr UINT SW_MINIMIZE = 6;
constexpr UINT SW_SHOWMINNOACTIVE = 7;

constexpr DWORD ERROR_BAD_FORMAT = 11;

// Starts the program the command line names. Above 31 when it was started
// (the caller never has to wait for it); otherwise why not: 0 out of
// resources, ERROR_FILE_NOT_FOUND (2) no such program, ERROR_PATH_NOT_FOUND
// (3) the directory of a program given with a path does not exist,
// ERROR_ACCESS_DENIED (5) the file is not executable, ERROR_BAD_FORMAT (11)
// it is no program. The last error says the same.
//
// A program given with a '/' is taken as it stands (relative to the current
// directory). Otherwise it is looked for in the station's system directory,
// its Windows directory, the directory of the calling program, then each
// directory of PATH; a name ending in ".exe" (any case) is also found
// without that ending ("AlertIntake.exe" finds "AlertIntake"). The program
// starts in the caller's current directory, with the caller's environment
// and the same station root, standard input from /dev/null and the caller's
// standard output and error.
UINT WinExec(LPCSTR command_line, UINT show);

namespace process {

// The arguments of a command line as the Windows C runtime makes them. The
// program name (the first) ends at the first blank or tab outside double
// quotes; quotes in it only group. In the other arguments blanks and tabs
// separate, double quotes group, 2n backslashes before a quote give n
// backslashes and the quote groups, 2n+1 give n backslashes and a literal
// quote, other backslashes are themselves, and "" inside quotes is a literal
// quote. Blanks before the program name are skipped.
std::vector<std::string> SplitCommandLine(std::string_view command_line);

// Starts the command line as WinExec does and then waits until the program
// has ended, at most timeout_ms (0: not at all). Returns WinExec's result;
// *ended (when not null) says whether the program ended within the time. A
// program that was not started counts as ended.
UINT WinExecAndWait(LPCSTR command_line, UINT show, DWORD timeout_ms, bool* ended = nullptr);

// Finds a program as WinExec does: ERROR_SUCCESS with its path, or the
// error WinExec gives.
DWORD FindProgram(const std::string& name, std::string* path);

}  // namespace process
