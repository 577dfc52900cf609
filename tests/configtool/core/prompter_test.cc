// The core's questions through the platform's message box, answered as a
// windowless program's are: from the answer list, each box recorded.
#include "configtool/core/prompter.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "configtool/core/core.h"
#include "tests/configtool/core/tuner_fixture.h"

namespace {

class DefaultPrompterTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    // The message box records each box to the file named in this variable; a file under the test
    // root keeps runs apart.
    record_ = root_.path() + "/boxes.txt";
    ASSERT_EQ(::setenv(msgbox::kRecordVariable, record_.c_str(), 1), 0);
  }
  // Both variables are removed so later tests in the process see no recording and no scripted
  // answers.
  void TearDown() override {
    ::unsetenv(msgbox::kRecordVariable);
    ::unsetenv(msgbox::kAnswersVariable);
  }
  std::string record_;
};

TEST_F(DefaultPrompterTest, CancelAtTheWaitQuestionThroughTheMessageBox) {
  // The answer list holds only Cancel; the second box, beyond its end, is recorded as answered OK.
  ASSERT_EQ(::setenv(msgbox::kAnswersVariable, "Cancel", 1), 0);
  alerttuner::PageSet pages;
  pages.Page(alertmodel::kAlerts).m_bChanged = true;
  sentravo::testing::RecordingViewer viewer;
  sentravo::testing::CountingProber prober;
  alerttuner::AlertTunerCore core(pages, alerttuner::DefaultPrompter(), viewer, prober);
  core.m_targets = {"127.0.0.1"};

  core.ApplyGroups(alertmodel::kAllGroups);
  core.ApplyGroups(alertmodel::kKeepAlive);  // nothing due there

  EXPECT_TRUE(prober.probed.empty());
  EXPECT_TRUE(viewer.reports.empty());
  EXPECT_TRUE(pages.Page(alertmodel::kAlerts).m_bChanged);
  // Each record line holds the caption, text, box type as eight hex digits and the answer,
  // separated by tabs.
  EXPECT_EQ(sentravo::testing::ReadFile(record_),
            "Sentravo Settings\tThis may take some time. Please wait...\t00000041\tCancel\n"
            "Configuration Status\tNo changes made to any of the attributes.\t00000030\tOK\n");
}

}  // namespace
