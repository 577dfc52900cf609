// A program that does not carry the decoder's texts: every id reads empty,
// even while a library that carries a table of its own is loaded.
#include <gtest/gtest.h>

#include <string>

#include "common/pet/pet_constants.h"
#include "platform/resources/resources.h"
#include "platform/resources/string_table.h"
#include "tests/common/decoder/probe_modules.h"

namespace {

std::string MainText(UINT id) {
  char buffer[256] = "untouched";
  int length = LoadStringA(GetModuleHandleA(nullptr), id, buffer, sizeof buffer);
  EXPECT_EQ(length, static_cast<int>(std::string(buffer).size()));
  return std::string(buffer, static_cast<std::size_t>(length));
}

void ExpectEveryIdEmpty(const char* when) {
  for (UINT id = 0; id <= 0x18000; ++id) {
    ASSERT_EQ(MainText(id), "") << "id " << id << " " << when;
  }
}

TEST(ProgramWithoutTable, EveryIdReadsEmpty) { ExpectEveryIdEmpty("with no table loaded"); }

TEST(ProgramWithoutTable, ALibraryLoadedIntoItFindsNothingEither) {
  void* library = probe::Load(TABLE_PROBE_PATH);
  ASSERT_NE(library, nullptr);
  auto load = probe::Function<probe::LoadMainString>(library, "ProbeLoadMainString");
  for (UINT id : {111u, 190u, 194u, 0x0102u, 0xA700u}) EXPECT_EQ(probe::Call(load, id), "") << "id " << id;
  DecodedPetEvent out{};
  EXPECT_EQ(probe::Function<probe::Decode>(library, "ProbeDecode")(0x010102, nullptr, 0, 0, &out), FALSE);
  EXPECT_EQ(DecodePetTrap(sentravo::kHeartbeatSpecific, nullptr, 0, 0, &out), FALSE);
}

TEST(ProgramWithoutTable, ALoadedLibrarysTableIsNotTheProgramsTable) {
  void* carrier = probe::Load(TABLE_CARRIER_PATH, RTLD_GLOBAL);
  ASSERT_NE(carrier, nullptr);
  // A table is now registered in the process ...
  ASSERT_NE(resources::FindModuleTable(GetModuleHandleA(TABLE_CARRIER_PATH)), nullptr);
  // ... but it is the library's, not the program's.
  ExpectEveryIdEmpty("with a carrier loaded");
  char buffer[32];
  EXPECT_EQ(LoadStringA(GetModuleHandleA(TABLE_CARRIER_PATH), 111, buffer, sizeof buffer), 11);
  EXPECT_STREQ(buffer, "Temperature");
}

}  // namespace
