// Test support for the configuration tool's core: prompters and report
// viewers that tests answer and read, and a station of emulated machines,
// each a card emulator on its own loopback address, in a network of the
// test's own where a machine can be switched off.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "configtool/core/core.h"
#include "tests/common/dmiaccess/provider_fixture.h"

namespace sentravo::testing {

// Answers message boxes from a queue (OK when it is empty) and records them.
class ScriptedPrompter : public alerttuner::Prompter {
 public:
  struct Box {
    std::string text;
    std::string caption;
    UINT type;
  };
  int MessageBox(const std::string& text, const std::string& caption, UINT type) override;

  std::deque<int> answers;
  std::vector<Box> boxes;
};

// What a report showed, taken while it was open, and how it was closed.
struct ShownReport {
  std::vector<std::string> targets;
  std::vector<std::string> group_names;
  // The table of each group in the list, in list order.
  std::vector<alerttuner::ConfigStatusReport::Table> tables;
  std::vector<std::string> log_lines;
};

// Opens every report, records it, and closes it with OK (or otherwise).
class RecordingViewer : public alerttuner::ReportViewer {
 public:
  void ShowReport(alerttuner::ConfigStatusReport& report) override;

  bool close_with_ok = true;
  std::vector<ShownReport> reports;
};

// Counts the probes: every contact with a target starts with one.
class CountingProber : public alerttuner::Prober {
 public:
  bool Ping(const std::string& address) override;
  std::vector<std::string> probed;
};

// A station root in a network of the test's own (skipped where the machine
// does not allow one), with card emulators on loopback addresses.
class CardStationTest : public DmiStationTest {
 protected:
  void SetUp() override;

  // Starts the card emulator of the machine at address.
  void StartCard(const std::string& address);
  // Stops it and switches the machine off: it answers nothing any more.
  void SwitchOff(const std::string& address);

  // The card's value of one attribute, read over DMI: a number, or the bytes
  // of an octet string. Fail the test when it cannot be read.
  LONG CardNumber(const std::string& address, DWORD group, DWORD attribute);
  std::vector<BYTE> CardBytes(const std::string& address, DWORD group, DWORD attribute);

  std::vector<std::unique_ptr<BackgroundProgram>> cards_;
  std::vector<std::string> card_addresses_;
};

}  // namespace sentravo::testing
