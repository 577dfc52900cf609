#include "configtool/core/prompter.h"

#include <cstdio>

namespace alerttuner {
namespace {

class StandardError : public Prompter {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return kIdOk;
  }
};

}  // namespace

Prompter& StandardErrorPrompter() {
  static StandardError prompter;
  return prompter;
}

}  // namespace alerttuner
