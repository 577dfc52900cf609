/*
 * Supplies the default Prompter, which hands every message box straight to the platform's
 * MessageBoxA with no owner window.
 */
#include "configtool/core/prompter.h"

namespace alerttuner {
namespace {

class PlatformPrompter : public Prompter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT type) override {
    return MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
  }
};

}  // namespace

Prompter& DefaultPrompter() {
  static PlatformPrompter prompter;
  return prompter;
}

}  // namespace alerttuner
