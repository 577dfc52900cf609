// Maps, submaps and symbols in the object database: the upgrade of a
// version-1 database, and nodes gaining and losing symbols in their write.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "tests/support/station_fixture.h"

namespace {

using console::DbResult;
using console::MapRecord;
using console::ObjectDb;
using console::SubmapRecord;
using console::SymbolRecord;

class MapDbTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ObjectDb::Create(console::DatabaseFile()).ok());
    ASSERT_TRUE(ObjectDb::Open(console::DatabaseFile(), &db_).ok());
  }

  OVwObjectId AddNode(const std::string& name) {
    OVwObjectId id = kOVwNullObjectId;
    DbResult added = db_->AddNode(name, "", {}, &id);
    EXPECT_TRUE(added.ok()) << added.message;
    return id;
  }

  // The map's symbols of object (every object for null), as (object, submap, status).
  std::vector<std::vector<unsigned>> Shown(const MapRecord& map, OVwObjectId object = kOVwNullObjectId) {
    std::vector<SymbolRecord> symbols;
    DbResult read = db_->Symbols(map.id, object, &symbols);
    EXPECT_TRUE(read.ok()) << read.message;
    std::vector<std::vector<unsigned>> shown;
    for (const SymbolRecord& s : symbols) shown.push_back({s.object, s.submap, static_cast<unsigned>(s.status)});
    return shown;
  }

  // Runs statements on the file directly, as an older console would have left it.
  static void Raw(const std::vector<const char*>& statements) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(console::DatabaseFile().c_str(), &raw), SQLITE_OK);
    for (const char* sql : statements) EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(raw);
  }

  std::unique_ptr<ObjectDb> db_;
};

TEST_F(MapDbTest, UpgradesAVersionOneDatabaseInPlace) {
  OVwObjectId pc1 = AddNode("pc1");
  OVwObjectId pc2 = AddNode("pc2");
  std::string removed;
  ASSERT_TRUE(db_->RemoveObject(pc2, &removed).ok());
  db_.reset();
  // The database as version 1 made it: no maps.
  Raw({"DROP TABLE symbols", "DROP TABLE submaps", "DROP TABLE maps", "UPDATE schema_version SET version = 1"});

  ASSERT_TRUE(ObjectDb::Open(console::DatabaseFile(), &db_).ok());
  std::vector<MapRecord> maps;
  ASSERT_TRUE(db_->Maps(&maps).ok());
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].name, "default");
  // The node there is is on the map; the removed one is not.
  EXPECT_EQ(Shown(maps[0]), (std::vector<std::vector<unsigned>>{{pc1, maps[0].root, kOVwStatusUnknown}}));
  std::string name;
  EXPECT_TRUE(db_->SelectionName(pc1, &name).ok());
  EXPECT_EQ(name, "pc1");

  // Making it again (ovobj init) keeps the one map and its symbols.
  db_.reset();
  ASSERT_TRUE(ObjectDb::Create(console::DatabaseFile()).ok());
  ASSERT_TRUE(ObjectDb::Open(console::DatabaseFile(), &db_).ok());
  ASSERT_TRUE(db_->Maps(&maps).ok());
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(Shown(maps[0]).size(), 1u);

  // A version this console does not know is refused.
  db_.reset();
  Raw({"UPDATE schema_version SET version = 3"});
  DbResult refused = ObjectDb::Open(console::DatabaseFile(), &db_);
  EXPECT_EQ(refused.code, kOVwErrorNoDatabase);
  EXPECT_NE(refused.message.find("schema version 3"), std::string::npos) << refused.message;
}

TEST_F(MapDbTest, NodesGainAndLoseSymbolsInTheirOwnWrite) {
  MapRecord main, second;
  ASSERT_TRUE(db_->FindMap("default", &main).ok());
  ASSERT_TRUE(db_->CreateMap("second", &second).ok());
  SubmapRecord lab;
  ASSERT_TRUE(db_->AddSubmap(second.id, second.root, "Lab", &lab).ok());

  OVwObjectId pc1 = AddNode("pc1");
  // A symbol on the root submap of every map, none on the others.
  EXPECT_EQ(Shown(main), (std::vector<std::vector<unsigned>>{{pc1, main.root, 1}}));
  EXPECT_EQ(Shown(second), (std::vector<std::vector<unsigned>>{{pc1, second.root, 1}}));
  OVwSymbolId on_lab = kOVwNullSymbolId;
  ASSERT_TRUE(db_->PlaceSymbol(lab.id, pc1, &on_lab).ok());
  EXPECT_EQ(db_->PlaceSymbol(lab.id, pc1, &on_lab).code, kOVwErrorExists);
  EXPECT_EQ(Shown(second, pc1), (std::vector<std::vector<unsigned>>{{pc1, second.root, 1}, {pc1, lab.id, 1}}));

  // A map made later shows the nodes there are.
  MapRecord third;
  ASSERT_TRUE(db_->CreateMap("third", &third).ok());
  EXPECT_EQ(Shown(third).size(), 1u);

  // Statuses: only those the map shows, only on the map's own symbols.
  EXPECT_TRUE(db_->SetSymbolStatus(second.id, on_lab, kOVwStatusMajor).ok());
  EXPECT_EQ(db_->SetSymbolStatus(second.id, on_lab, 5).code, kOVwErrorStatus);
  EXPECT_EQ(db_->SetSymbolStatus(main.id, on_lab, kOVwStatusNormal).code, kOVwErrorNoSuchSymbol);
  EXPECT_EQ(Shown(second, pc1)[1], (std::vector<unsigned>{pc1, lab.id, kOVwStatusMajor}));

  // Names and parents are checked.
  MapRecord unused;
  SubmapRecord unused_submap;
  EXPECT_EQ(db_->CreateMap("second", &unused).code, kOVwErrorExists);
  EXPECT_EQ(db_->CreateMap("", &unused).code, kOVwErrorBadArgument);
  EXPECT_EQ(db_->AddSubmap(second.id, lab.id, "Lab", &unused_submap).code, kOVwErrorExists);
  EXPECT_EQ(db_->AddSubmap(second.id, main.root, "Elsewhere", &unused_submap).code, kOVwErrorNoSuchObject);

  // A node whose write fails gets no symbol either.
  OVwObjectId failed = kOVwNullObjectId;
  console::Setting bad;
  bad.field = 999;
  bad.value.type = kOVwBooleanField;
  EXPECT_FALSE(db_->AddNode("pc2", "", {bad}, &failed).ok());
  EXPECT_EQ(Shown(main).size(), 1u);

  // A removed node leaves every map; the others stay.
  OVwObjectId pc3 = AddNode("pc3");
  std::string removed;
  ASSERT_TRUE(db_->RemoveObject(pc1, &removed).ok());
  for (const MapRecord& map : {main, second, third}) {
    EXPECT_TRUE(Shown(map, pc1).empty()) << map.name;
    EXPECT_EQ(Shown(map, pc3).size(), 1u) << map.name;
  }
}

}  // namespace
