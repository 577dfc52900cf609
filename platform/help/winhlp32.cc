// winhlp32: the help viewer. Shows a help file of the suite in a window, at
// a topic chosen by its context number or at the contents; with --print it
// writes the guide (or one topic) as plain text, without a display.
#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/base/usage.h"
#include "platform/help/help_path.h"
#include "platform/help/help_window.h"
#include "platform/help/helpfile.h"
#include "platform/msgbox/msgbox.h"
#include "program_usage.h"

namespace {

constexpr const char* kCaption = "Sentravo Help";

// The usage, from the program's manual page.
constexpr const char* kUsage = program_usage::kUsage;

struct Options {
  bool print = false;
  std::optional<std::uint32_t> context;
  std::string file = help::kDefaultHelpFile;
};

// True when the program goes on; false with the exit code when it ends here
// (0 after --help, 2 for a bad command line).
bool ParseOptions(int argc, char** argv, Options* options, int* exit_code) {
  bool have_file = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      *exit_code = 0;
      return false;
    }
    if (arg == "--print") {
      options->print = true;
    } else if (arg == "-n") {
      std::uint32_t context = 0;
      if (i + 1 >= argc || !help::ParseContextNumber(argv[i + 1], &context)) {
        std::fprintf(stderr, "winhlp32: -n needs a context number (decimal, or 0x and hexadecimal digits)\n%s", kUsage);
        *exit_code = 2;
        return false;
      }
      options->context = context;
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "winhlp32: unknown option %s\n%s", arg.c_str(), kUsage);
      *exit_code = 2;
      return false;
    } else if (have_file) {
      std::fprintf(stderr, "winhlp32: one help file at a time (%s and %s)\n%s", options->file.c_str(), arg.c_str(),
                   kUsage);
      *exit_code = 2;
      return false;
    } else {
      options->file = arg;
      have_file = true;
    }
  }
  return true;
}

// Whether Qt has a platform to open windows on (it gives up the process
// when it has none).
bool HaveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// A box only where someone can see it: not on Qt's offscreen platforms.
bool ShowsWindows() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

int QtBox(HWND, const std::string& text, const std::string& caption, UINT) {
  QMessageBox::critical(nullptr, QString::fromStdString(caption), QString::fromStdString(text));
  return IDOK;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = usage::HandleHelp(argc, argv, program_usage::kUsage); code >= 0) return code;
  Options options;
  int exit_code = 0;
  if (!ParseOptions(argc, argv, &options, &exit_code)) return exit_code;

  const std::string path = help::HelpFilePath(options.file);
  help::HelpFile file;
  std::string error;
  bool loaded = help::LoadHelpFile(path, &file, &error);
  if (loaded && options.context && file.FindContext(*options.context) == nullptr) {
    error = path + ": no topic has the context number " + help::ContextText(*options.context);
    loaded = false;
  }
  if (options.print) {
    if (!loaded) {
      std::fprintf(stderr, "winhlp32: %s\n", error.c_str());
      return 1;
    }
    const help::Topic* topic = options.context ? file.FindContext(*options.context) : nullptr;
    const std::string text = help::RenderText(file, topic);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "winhlp32: cannot write the text: %s\n", std::strerror(errno));
      return 1;
    }
    return 0;
  }

  if (!loaded) std::fprintf(stderr, "winhlp32: %s\n", error.c_str());
  if (!HaveDisplay()) {
    if (loaded) {
      std::fprintf(stderr,
                   "winhlp32: no display to show the help on (DISPLAY is not set); "
                   "winhlp32 --print writes it as text\n");
    }
    return 1;
  }
  // Qt takes only the program's name: the other arguments were ours.
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  if (!loaded) {
    if (ShowsWindows()) {
      msgbox::SetHandler(QtBox);
      MessageBoxA(nullptr, error.c_str(), kCaption, MB_OK | MB_ICONERROR);
    }
    return 1;
  }
  help::HelpWindow window(std::move(file));
  if (options.context) window.ShowContext(*options.context);
  window.show();
  return app.exec();
}
