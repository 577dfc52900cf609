// Message boxes of a window program. Every box goes through the platform's
// MessageBoxA, so one handler decides how boxes are shown: the program
// installs Qt boxes, tests answer them.
#pragma once

#include <QString>

#include "platform/base/windef.h"

namespace mfc {

// Shows a box through MessageBoxA, modal over the active window; returns the
// button pressed (IDOK, ...).
int ShowMessage(const QString& text, const QString& caption, UINT type);

// Makes MessageBoxA show Qt message boxes, modal over the active window,
// with the buttons and icon of the box's type. Returns nothing; the handler
// stays for the rest of the run.
void InstallQtMessageBoxes();

}  // namespace mfc
