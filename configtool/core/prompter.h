// The questions and notices the configuration tool puts to its user, as
// message boxes: a text, a caption, and the buttons and icon as the
// platform's message box takes them. The window program answers them with a
// real message box; tests answer them.
#pragma once

#include <string>

#include "platform/base/windef.h"

namespace alerttuner {

// Buttons and icons (the message box's type), and its answers: the values of
// the platform's message box.
inline constexpr UINT kMbOk = 0x00000000;
inline constexpr UINT kMbOkCancel = 0x00000001;
inline constexpr UINT kMbIconStop = 0x00000010;
inline constexpr UINT kMbIconExclamation = 0x00000030;
inline constexpr UINT kMbIconInformation = 0x00000040;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows text under caption with the buttons and icon of type; returns the
  // button chosen (kIdOk, kIdCancel).
  virtual int MessageBox(const std::string& text, const std::string& caption, UINT type) = 0;
};

// The prompter of a program without windows: one line "caption: text" on
// standard error; the answer is OK.
Prompter& StandardErrorPrompter();

}  // namespace alerttuner
