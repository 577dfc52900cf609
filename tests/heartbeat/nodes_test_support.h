// Shared by the node tests: a station root with the monitor's log open.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "platform/station/station.h"
#include "tests/support/station_fixture.h"

namespace pulsewatch::testing {

class NodesTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override { ASSERT_EQ(OpenLog("PulseWatch.log"), 1); }
  void TearDown() override { CloseLog(); }

  // The messages logged so far, without their time stamps.
  std::vector<std::string> LogMessages() const {
    std::istringstream log(sentravo::testing::ReadFile(station::TempDir() + "PulseWatch.log"));
    std::vector<std::string> messages;
    for (std::string line; std::getline(log, line);) {
      std::size_t tab = line.find('\t');
      messages.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return messages;
  }
};

}  // namespace pulsewatch::testing
