// The string-resource layer in a program that carries the decoder's texts.
#include "platform/resources/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/log/log.h"
#include "common/pet/pet_constants.h"
#include "platform/resources/string_table.h"
#include "platform/station/station.h"
#include "tests/common/decoder/probe_modules.h"
#include "tests/support/station_fixture.h"

namespace {

using sentravo::testing::ReadFile;
using sentravo::testing::StationTest;

// One row of the truncation test: the size passed to LoadStringA, the count it should return, and
// the text the buffer should then hold.
struct TruncationCase {
  int size;
  int copied;
  const char* text;
};

TEST(LoadStringA, CopiesAtMostSizeLessOneCharactersAndANul) {
  // Text 111 is "Temperature", 11 characters.
  const TruncationCase cases[] = {{1, 0, ""},
                                  {2, 1, "T"},
                                  {5, 4, "Temp"},
                                  {11, 10, "Temperatur"},
                                  {12, 11, "Temperature"},
                                  {200, 11, "Temperature"}};
  // Filling with 'x' makes any byte written at or past size visible. For size 5, "Temp" and its
  // NUL fill buffer[0..4], and buffer[5] must stay 'x'.
  for (const TruncationCase& c : cases) {
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    // The returned count excludes the terminating NUL.
    EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 111, buffer, c.size), c.copied) << "size " << c.size;
    EXPECT_STREQ(buffer, c.text) << "size " << c.size;
    EXPECT_EQ(buffer[c.size], 'x') << "wrote beyond size " << c.size;
  }
}

TEST(LoadStringA, IdWithoutTextGivesZeroAndAnEmptyBuffer) {
  char buffer[16] = "untouched";
  // Clearing the last error first means the later check sees only what this call set.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 110, buffer, sizeof buffer), 0);
  // A missing id still writes the NUL, so "untouched" is wiped.
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(GetLastError(), resources::kErrorResourceNameNotFound);
}

TEST(LoadStringA, NoBufferOrNoRoomWritesNothing) {
  char buffer[4] = "abc";
  // A zero size fails with ERROR_INVALID_PARAMETER and returns 0.
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 111, buffer, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A negative size also returns 0, and the buffer still holds its old "abc".
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 111, buffer, -5), 0);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 111, nullptr, 10), 0);
}

TEST(LoadStringA, NullModuleMeansTheMainProgram) {
  char buffer[32];
  // "PulseWatch" is 10 characters, fetched with a null module handle.
  EXPECT_EQ(LoadStringA(nullptr, 194, buffer, sizeof buffer), 10);
  EXPECT_STREQ(buffer, "PulseWatch");
}

TEST(GetModuleHandleA, UnknownModuleIsNotFound) {
  SetLastError(ERROR_SUCCESS);
  // An unknown name yields a null handle and kErrorModNotFound.
  EXPECT_EQ(GetModuleHandleA("libsentravo-no-such-module.so"), nullptr);
  EXPECT_EQ(GetLastError(), resources::kErrorModNotFound);
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
}

TEST(GetModuleHandleA, DoesNotLoadAModule) {
  // No test of this program loads the carrier library.
  EXPECT_EQ(GetModuleHandleA(TABLE_CARRIER_PATH), nullptr);
  // RTLD_NOLOAD returns null for a library not already loaded, which proves the name lookup above
  // did not load it.
  EXPECT_EQ(::dlopen(TABLE_CARRIER_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// The library stands for the heartbeat monitor inside the receiver.
class LibraryInTheProgramTest : public StationTest {
 protected:
  // The probe library is loaded with the default RTLD_LOCAL.
  void SetUp() override {
    handle_ = probe::Load(TABLE_PROBE_PATH);
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    // The library's log is closed through its own export, since it keeps a log apart from the
    // program's, as the decode test shows.
    if (handle_ != nullptr) probe::Function<probe::CloseLogFn>(handle_, "ProbeCloseLog")();
    CloseLog();
  }
  void* handle_ = nullptr;
};

TEST_F(LibraryInTheProgramTest, ReadsTheMainProgramsTable) {
  auto load = probe::Function<probe::LoadMainString>(handle_, "ProbeLoadMainString");
  // Inside the library, GetModuleHandleA(nullptr) still names the program, so the program's texts
  // are found.
  EXPECT_EQ(probe::Call(load, 111), "Temperature");
  EXPECT_EQ(probe::Call(load, 190), "%s (Trap source : %s; Event source : %s)");
  EXPECT_EQ(probe::Call(load, 0xA700), "LAN Heartbeat Lost");
  EXPECT_EQ(probe::Call(load, 110), "");

  // The library has no table of its own: through its own handle it finds
  // nothing, and none is registered for it.
  auto load_module = probe::Function<probe::LoadModuleString>(handle_, "ProbeLoadModuleString");
  char buffer[64] = "untouched";
  // The library's own handle has no table, so the read returns 0 and only writes the NUL.
  EXPECT_EQ(load_module(TABLE_PROBE_PATH, 111, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(resources::FindModuleTable(static_cast<HINSTANCE>(handle_)), nullptr);
}

TEST_F(LibraryInTheProgramTest, DecodesWithTheProgramsTextsIntoItsOwnLog) {
  ASSERT_EQ(OpenLog("AlertIntake.log"), 1);
  // The program and the library open logs under different names, so the checks below can tell
  // whose log got each line.
  ASSERT_EQ(probe::Function<probe::OpenLogFn>(handle_, "ProbeOpenLog")("PulseWatch.log"), 1);
  auto decode = probe::Function<probe::Decode>(handle_, "ProbeDecode");

  DecodedPetEvent out{};
  // A machine_down of 1 picks the "Machine Down." text for the heartbeat-lost trap.
  ASSERT_EQ(decode(sentravo::kHeartbeatLostSpecific, nullptr, 0, 1, &out), TRUE);
  EXPECT_EQ(out.formatted_specific, 24);
  EXPECT_STREQ(out.category, "SensorSpecific");
  EXPECT_STREQ(out.source, "PulseWatch");
  EXPECT_STREQ(out.event, "Heartbeat Lost, Machine Down.");
  EXPECT_EQ(out.severity_override, 16);

  // The same kind of failure happens once through the library and once through the program itself.
  EXPECT_EQ(decode(0x016F00, nullptr, 0, 0, &out), FALSE);
  EXPECT_EQ(DecodePetTrap(0x010001, nullptr, 0, 0, &out), FALSE);

  std::string library_log = ReadFile(station::TempDir() + "PulseWatch.log");
  std::string program_log = ReadFile(station::TempDir() + "AlertIntake.log");
  // Each failure line appears only in the log of the side that decoded it.
  EXPECT_NE(library_log.find("\tIAlertIntake : Invalid specific trap 0x00016F00; Cannot Process\n"), std::string::npos);
  EXPECT_EQ(library_log.find("0x00010001"), std::string::npos);
  EXPECT_NE(program_log.find("\tIAlertIntake : Invalid specific trap 0x00010001; Cannot Process\n"), std::string::npos);
  EXPECT_EQ(program_log.find("0x00016F00"), std::string::npos);
}

}  // namespace
