// Message boxes: answers from the list, the first button, the handler of a
// window program, and the record tests read.
#include "platform/msgbox/msgbox.h"

#include <cstdlib>
#include <string>

#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::RunResult;
using sentravo::testing::StationTest;

// Points the record variable at a file in the test's root, so every box shown is written there.
// TearDown clears both variables so listed answers do not reach the next test.
class MessageBoxTest : public StationTest {
 protected:
  void SetUp() override {
    record_ = root_.path() + "/boxes.txt";
    ::setenv(msgbox::kRecordVariable, record_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv(msgbox::kRecordVariable);
    ::unsetenv(msgbox::kAnswersVariable);
  }
  std::string record_;
};

TEST_F(MessageBoxTest, AWindowlessProgramTakesTheListedAnswersThenTheFirstButton) {
  ::setenv(msgbox::kAnswersVariable, "Cancel", 1);
  RunResult run = sentravo::testing::Run({MSGBOX_PEER_PATH});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Cancel answers the first box (2). The list is then empty, so the other boxes take their first
  // button: OK (1) and Yes (6).
  EXPECT_EQ(run.out, "2 1 6\n");
  EXPECT_EQ(run.err,
            "Sentravo Settings: This may take some time. Please wait...\n"
            "ERROR: Usage:\nAlertTuner -a IPAddress \nAlertTuner FileName.\n"
            "ZorvSMSMIF: Unable to Register with DMI\n");
  // Each record line holds the caption, the text with line feeds written as \n, the type as eight
  // hex digits, and the answer's name.
  EXPECT_EQ(ReadFile(record_),
            "Sentravo Settings\tThis may take some time. Please wait...\t00000041\tCancel\n"
            "ERROR\tUsage:\\nAlertTuner -a IPAddress \\nAlertTuner FileName.\t00000010\tOK\n"
            "ZorvSMSMIF\tUnable to Register with DMI\t00000014\tYes\n");
}

TEST_F(MessageBoxTest, ListedAnswersAreTakenInOrderAndMustBeButtonsOfTheBox) {
  ::setenv(msgbox::kAnswersVariable, " no ,YES,Retry", 1);
  // Answers are matched regardless of case and surrounding spaces, so " no " gives No.
  EXPECT_EQ(MessageBoxA(nullptr, "a\tb\\c", "Q", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
  // A null caption is recorded as Error.
  EXPECT_EQ(MessageBoxA(nullptr, "again", nullptr, MB_YESNO), IDYES);
  // Retry is not a button of an OK box, so the call returns 0 with invalid parameter and records
  // an empty answer.
  EXPECT_EQ(MessageBoxA(nullptr, "retry?", "Q", MB_OK), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(MessageBoxA(nullptr, "done", "Q", MB_RETRYCANCEL), IDRETRY);
  // A set of buttons there is not: no box at all.
  EXPECT_EQ(MessageBoxA(nullptr, "odd", "Q", 0x0F), 0);
  // A list set anew starts over.
  ::setenv(msgbox::kAnswersVariable, "Ignore", 1);
  EXPECT_EQ(MessageBoxA(nullptr, "disk", "Q", MB_ABORTRETRYIGNORE), IDIGNORE);
  // Tabs and backslashes in the text are escaped in the record, and the box of type 0x0F left no
  // line.
  EXPECT_EQ(ReadFile(record_),
            "Q\ta\\tb\\\\c\t00000023\tNo\n"
            "Error\tagain\t00000004\tYes\n"
            "Q\tretry?\t00000000\t\n"
            "Q\tdone\t00000005\tRetry\n"
            "Q\tdisk\t00000002\tIgnore\n");
}

TEST_F(MessageBoxTest, AnInstalledHandlerShowsTheBoxAndGivesTheAnswer) {
  ::setenv(msgbox::kAnswersVariable, "OK", 1);
  std::string shown;
  HWND owner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1234));
  msgbox::Handler previous =
      msgbox::SetHandler([&](HWND hwnd, const std::string& text, const std::string& caption, UINT type) {
        EXPECT_EQ(hwnd, owner);
        shown = caption + "|" + text + "|" + std::to_string(type);
        return IDCANCEL;
      });
  // SetHandler returns the handler it replaces: empty the first time, and the lambda when the
  // handler is removed.
  EXPECT_FALSE(previous);
  EXPECT_EQ(MessageBoxA(owner, "This may take some time. Please wait...", "Sentravo Settings",
                        MB_OKCANCEL | MB_ICONINFORMATION),
            IDCANCEL);
  EXPECT_EQ(shown, "Sentravo Settings|This may take some time. Please wait...|65");
  // The lambda refers to shown and owner by reference, so it is removed while they still exist.
  EXPECT_TRUE(msgbox::SetHandler(nullptr));
  // Without the handler the list is read again: its first answer is still there.
  EXPECT_EQ(MessageBoxA(nullptr, "x", "C", MB_OKCANCEL), IDOK);
  // The handler's answer is recorded as Cancel, and the second box used the listed OK.
  EXPECT_EQ(ReadFile(record_),
            "Sentravo Settings\tThis may take some time. Please wait...\t00000041\tCancel\n"
            "C\tx\t00000001\tOK\n");
}

}  // namespace
