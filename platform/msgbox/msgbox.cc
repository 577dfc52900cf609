/*
 * Each box takes one of two ways. An installed handler shows it and returns the button, or the box
 * is printed as a line on standard error and its answer comes from the answer list in the
 * environment or, failing that, is the box's first button. The handler and the position reached in
 * the list live in one process-wide State under its mutex. Every answer is checked against the
 * box's buttons and then appended to the record file, if one is named, before MessageBoxA returns
 * it.
 */
#include "platform/msgbox/msgbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/base/os.h"
#include "platform/base/thread_annotations.h"

namespace msgbox {

namespace {

// The handler, the list text last seen, and how many of its entries have been taken so far.
struct State {
  sentravo::Mutex mutex;
  Handler handler GUARDED_BY(mutex);
  std::string answers GUARDED_BY(mutex);  // the list being taken
  std::size_t answers_used GUARDED_BY(mutex) = 0;
};

State& TheState() {
  // Allocated once and never deleted, so it stays usable while static objects are being destroyed.
  static State* state = new State;
  return *state;
}

// Indexed by the answer IDs 1 to 7; slot 0 is "", so AnswerName and AnswerOf index the table
// directly.
constexpr const char* kNames[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};

// The buttons of a box, first one first; empty for an unknown set.
std::vector<int> Buttons(UINT type) {
  // Only the low four bits choose the buttons and icon bits are ignored: MB_YESNO |
  // MB_ICONQUESTION is 0x24, which masks to 4 and gives Yes, No.
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return {IDOK};
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {};
  }
}

// The next answer of the list, trimmed; "" when the list is used up. A list
// the program sets anew is taken from its start.
std::string NextListedAnswer(State& state) REQUIRES(state.mutex) {
  const char* list = std::getenv(kAnswersVariable);
  if (list == nullptr) return {};
  std::string text = list;
  // Any change to the variable's text restarts the list at its first entry.
  if (text != state.answers) {
    state.answers = text;
    state.answers_used = 0;
  }
  std::size_t start = 0;
  // With "OK, Cancel" and answers_used 1, index 0 finds the comma at 2 and moves start to 3, and
  // index 1 takes " Cancel", which trims to "Cancel". A blank entry still uses up its place but
  // gives "". Past the last entry nothing is counted and "" comes back.
  for (std::size_t index = 0;; ++index) {
    std::size_t comma = text.find(',', start);
    if (index == state.answers_used) {
      ++state.answers_used;
      std::string answer = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      std::size_t first = answer.find_first_not_of(" \t");
      if (first == std::string::npos) return {};
      return answer.substr(first, answer.find_last_not_of(" \t") - first + 1);
    }
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
}

int AnswerOf(const std::string& name) {
  // Case-insensitive match against the seven names; an unknown name gives 0, which MessageBoxA
  // rejects as no button of the box.
  for (int id = IDOK; id <= IDNO; ++id) {
    if (ascii::EqualNoCase(name, kNames[id])) return id;
  }
  return 0;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Backslash is doubled first, so the escapes of tab and line feed stay unambiguous and each
    // box remains one tab-separated line.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Loops over partial writes and gives up quietly on an error or a zero-byte write.
    ssize_t n = os::RetryOnEintr([&] { return os::Sys().write(fd, data.data() + done, data.size() - done); });
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Record(const std::string& caption, const std::string& text, UINT type, int answer) {
  const char* path = std::getenv(kRecordVariable);
  if (path == nullptr || *path == '\0') return;
  // The file is opened for each box and appended to, so a removed record file is created again on
  // the next box.
  os::UniqueFd fd(os::Sys().open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!fd) return;
  char hex[9];
  // The type as eight hex digits: 0x24 becomes "00000024".
  std::snprintf(hex, sizeof hex, "%08X", type);
  // One write per line: boxes of several processes never interleave.
  WriteAll(fd.get(), Escaped(caption) + "\t" + Escaped(text) + "\t" + hex + "\t" + AnswerName(answer) + "\n");
}

}  // namespace

Handler SetHandler(Handler handler) {
  State& state = TheState();
  sentravo::MutexLock lock(state.mutex);
  // The swap leaves the previous handler in the parameter, which is returned.
  std::swap(state.handler, handler);
  return handler;
}

// The range check keeps the table index within 1 to 7.
const char* AnswerName(int answer) { return answer >= IDOK && answer <= IDNO ? kNames[answer] : ""; }

}  // namespace msgbox

int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  const std::string body = text ? text : "";
  // A box without a caption is titled "Error", as the system's are.
  const std::string title = caption ? caption : "Error";
  // An unknown button set fails before the handler or the list is used, so no list entry is taken
  // and nothing is recorded.
  const std::vector<int> buttons = msgbox::Buttons(type);
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  msgbox::State& state = msgbox::TheState();
  msgbox::Handler handler;
  std::string listed;
  {
    // The handler is copied under the lock and called after it is released, so a handler may
    // itself call SetHandler or MessageBoxA. The list is read only when no handler is installed.
    sentravo::MutexLock lock(state.mutex);
    handler = state.handler;
    if (!handler) listed = msgbox::NextListedAnswer(state);
  }
  int answer = 0;
  if (handler) {
    answer = handler(hwnd, body, title, type);
  } else {
    msgbox::WriteAll(STDERR_FILENO, title + ": " + body + "\n");
    // MB_YESNO with the list "cancel" gives IDCANCEL, which is not one of Yes and No, so the check
    // below turns it into 0.
    answer = listed.empty() ? buttons.front() : msgbox::AnswerOf(listed);
  }
  bool valid = false;
  // Handler answers are checked here too.
  for (int b : buttons) valid = valid || b == answer;
  if (!valid) answer = 0;
  // A rejected answer is recorded as well, with the empty name AnswerName gives 0.
  msgbox::Record(title, body, type, answer);
  if (answer == 0) SetLastError(ERROR_INVALID_PARAMETER);
  return answer;
}
