// Several processes write the same objects at once: no write is lost and
// none fails on the other's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/console/objdb/fieldfile.h"
#include "platform/console/ovw.h"
#include "tests/support/background_program.h"
#include "tests/support/station_fixture.h"

namespace {

using console::ObjectDb;
using sentravo::testing::BackgroundProgram;

// Builds a database with integer fields A and B and kObjects nodes, then starts two writer
// processes, one per field, that wait on a shared FIFO and, once released together, set their
// field on every node for kRounds rounds. The test expects both to exit with 0 after reporting
// every write. It then reads each node back through the OVw calls and expects both fields to hold
// the final round's value. Fields and nodes must exist before the writers start, since each writer
// resolves its field and objects by name.
constexpr int kObjects = 10;
constexpr int kRounds = 20;

class ConcurrentWriteTest : public sentravo::testing::StationTest {};

TEST_F(ConcurrentWriteTest, TwoProcessesSettingFieldsOfTheSameObjectsLoseNoWrite) {
  std::string path = console::DatabaseFile();
  ASSERT_TRUE(ObjectDb::Create(path).ok());
  std::unique_ptr<ObjectDb> db;
  ASSERT_TRUE(ObjectDb::Open(path, &db).ok());
  std::vector<console::FieldDecl> fields;
  console::FieldFileError error;
  // Both fields are integers because each writer stores round * 1000 + index as an integer value.
  ASSERT_TRUE(console::ParseFieldFile("[A]\ntype = integer\n[B]\ntype = integer\n", &fields, &error));
  ASSERT_TRUE(db->RegisterFields(fields).ok());
  // The writers look nodes up by the names n0 to n<kObjects-1>, so these names must match theirs.
  for (int i = 0; i < kObjects; ++i) {
    OVwObjectId id = 0;
    ASSERT_TRUE(db->AddNode("n" + std::to_string(i), "", {}, &id).ok());
  }

  std::string go = root_.path() + "/go";
  // The FIFO is the start gate: each writer's read-only open blocks until some process holds the
  // write end, so both are released at the same moment.
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  BackgroundProgram a, b;
  ASSERT_TRUE(a.Start({OBJDB_WRITER, go, "A", std::to_string(kObjects), std::to_string(kRounds)}));
  ASSERT_TRUE(b.Start({OBJDB_WRITER, go, "B", std::to_string(kObjects), std::to_string(kRounds)}));
  // Both must report ready before the gate opens; otherwise one could finish before the other had
  // started, and the writes would not overlap.
  ASSERT_TRUE(a.WaitForOutput("ready", std::chrono::seconds(30))) << a.output();
  ASSERT_TRUE(b.WaitForOutput("ready", std::chrono::seconds(30))) << b.output();
  // Opened for reading and writing it never blocks, and lets both go.
  int gate = open(go.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(gate, 0);
  EXPECT_EQ(a.Wait(std::chrono::seconds(120)), 0) << a.output();
  EXPECT_EQ(b.Wait(std::chrono::seconds(120)), 0) << b.output();
  close(gate);
  // With 10 objects and 20 rounds, each writer must print "wrote 200".
  std::string wrote = "wrote " + std::to_string(kObjects * kRounds);
  EXPECT_NE(a.out().find(wrote), std::string::npos) << a.output();
  EXPECT_NE(b.out().find(wrote), std::string::npos) << b.output();

  // Every object holds both writers' last values.
  ASSERT_EQ(OVwDbInit(), 0) << OVwErrorMsg(OVwError());
  OVwFieldId field_a = OVwDbFieldNameToFieldId("A");
  OVwFieldId field_b = OVwDbFieldNameToFieldId("B");
  for (int i = 0; i < kObjects; ++i) {
    OVwObjectId object = OVwDbSelectionNameToObjectId(("n" + std::to_string(i)).c_str());
    for (OVwFieldId field : {field_a, field_b}) {
      OVwFieldValue* value = OVwDbGetFieldValue(object, field);
      ASSERT_NE(value, nullptr) << OVwErrorMsg(OVwError());
      // Both fields must hold 20 * 1000 + i, e.g. 20003 for n3; a final write that was lost or
      // undone by the other process leaves an older round's value.
      EXPECT_EQ(value->un.int_val, kRounds * 1000 + i) << "object n" << i << ", field " << field;
      OVwDbFreeFieldValue(value);
    }
  }
  OVwDbDone();
}

}  // namespace
