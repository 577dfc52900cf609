// The questions and notices the configuration tool puts to its user, as
// message boxes: a text, a caption, and the buttons and icon as the
// platform's message box takes them (MB_OKCANCEL, MB_ICONSTOP, ...). The
// default prompter shows them with the platform's MessageBoxA; tests answer
// them through a prompter of their own.
#pragma once

#include <string>

#include "platform/base/windef.h"
#include "platform/msgbox/msgbox.h"

namespace alerttuner {

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows text under caption with the buttons and icon of type; returns the
  // button chosen (IDOK, IDCANCEL).
  virtual int MessageBox(const std::string& text, const std::string& caption, UINT type) = 0;
};

// The platform's message box, without an owner window: a real box in the
// window program, one line "caption: text" on standard error without one.
Prompter& DefaultPrompter();

}  // namespace alerttuner
