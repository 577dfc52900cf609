// The console's database calls as the map programs make them, over a
// database made in a fresh station root.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/os.h"
#include "platform/console/console_paths.h"
#include "platform/console/objdb/database.h"
#include "platform/console/objdb/fieldfile.h"
#include "platform/console/ovw.h"
#include "tests/support/station_fixture.h"

namespace {

using console::DbResult;
using console::ObjectDb;

// Exercises the console's OVw database calls against a database made and filled through ObjectDb
// in a fresh station root. SetUp creates and opens the database, registers kSuiteFields, adds
// node1 with a mixed-case host and node2 without one, then opens the OVw connection and resolves
// the alert and status field IDs. Later changes made through db_ are visible to the OVw calls.
// Each failing call sets the calling thread's last error, which tests read with OVwError.
// kSuiteFields adds an integer and a string field to the suite's two fields for the value tests.
constexpr const char* kSuiteFields =
    "[IsZorvAlertEnabled]\ntype = boolean\n"
    "[Zorv Device Status]\ntype = enumeration\n"
    "1 = Unknown\n2 = Normal\n3 = Warning\n4 = Critical\n6 = Minor\n7 = Major\n"
    "[Count]\ntype = integer\n"
    "[Note]\ntype = string\n";

class OvwDbTest : public sentravo::testing::StationTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ObjectDb::Create(console::DatabaseFile()).ok());
    ASSERT_TRUE(ObjectDb::Open(console::DatabaseFile(), &db_).ok());
    Register(kSuiteFields);
    node1_ = AddNode("node1", "Node1.Example");
    node2_ = AddNode("node2", "");
    ASSERT_EQ(OVwDbInit(), 0) << OVwErrorMsg(OVwError());
    alert_ = OVwDbFieldNameToFieldId("IsZorvAlertEnabled");
    status_ = OVwDbFieldNameToFieldId("Zorv Device Status");
    ASSERT_FALSE(OVwIsIdNull(alert_));
    ASSERT_FALSE(OVwIsIdNull(status_));
  }
  void TearDown() override { OVwDbDone(); }

  void Register(const char* text) {
    std::vector<console::FieldDecl> fields;
    console::FieldFileError error;
    ASSERT_TRUE(console::ParseFieldFile(text, &fields, &error)) << error.reason;
    DbResult registered = db_->RegisterFields(fields);
    ASSERT_TRUE(registered.ok()) << registered.message;
  }

  // A failure is only recorded, so kOVwNullObjectId can come back and the test carries on.
  OVwObjectId AddNode(const std::string& name, const std::string& host) {
    OVwObjectId id = kOVwNullObjectId;
    DbResult added = db_->AddNode(name, host, {}, &id);
    EXPECT_TRUE(added.ok()) << added.message;
    return id;
  }

  // The IDs OVwDbListObjectsByFieldValues gives for one binding; empty and a
  // failure noted when it fails.
  std::vector<OVwObjectId> List(OVwFieldId field, OVwFieldValue value) {
    // The binding points at the by-value parameter, which lives until this function returns.
    OVwFieldBinding binding{field, &value};
    OVwObjectIdList* list = OVwDbListObjectsByFieldValues(1, &binding);
    if (list == nullptr) {
      ADD_FAILURE() << OVwErrorMsg(OVwError());
      return {};
    }
    // The IDs are copied out so the list can be freed before returning.
    std::vector<OVwObjectId> ids(list->object_ids, list->object_ids + list->count);
    OVwDbFreeObjectIdList(list);
    return ids;
  }

  static OVwFieldValue Boolean(bool value) {
    OVwFieldValue v{};
    v.field_type = kOVwBooleanField;
    v.un.bool_val = value ? 1 : 0;
    return v;
  }
  static OVwFieldValue Enum(int value) {
    OVwFieldValue v{};
    v.field_type = kOVwEnumField;
    v.un.enum_val = value;
    return v;
  }

  std::unique_ptr<ObjectDb> db_;
  OVwObjectId node1_ = 0, node2_ = 0;
  OVwFieldId alert_ = 0, status_ = 0;
};

// Runs without the fixture, in a root where no database was made.
TEST(OvwDbInitTest, FailsClearlyWhereNoDatabaseWasMade) {
  sentravo::testing::StationRoot root;
  // Closing first leaves no connection, so the next call fails with NotInitialized.
  OVwDbDone();
  EXPECT_EQ(OVwDbFieldNameToFieldId("isNode"), kOVwNullFieldId);
  EXPECT_EQ(OVwError(), kOVwErrorNotInitialized);

  // Init fails, and its message names the database path and the ovobj command that creates it.
  EXPECT_NE(OVwDbInit(), 0);
  EXPECT_EQ(OVwError(), kOVwErrorNoDatabase);
  std::string message = OVwErrorMsg(OVwError());
  EXPECT_NE(message.find(console::DatabaseFile()), std::string::npos) << message;
  EXPECT_NE(message.find("has not been created"), std::string::npos) << message;
  EXPECT_NE(message.find("ovobj init"), std::string::npos) << message;

  // A file that is not a database is refused too, not taken over.
  ASSERT_TRUE(sentravo::testing::WriteFile(console::DatabaseFile(), std::string(4096, 'x')));
  EXPECT_NE(OVwDbInit(), 0);
  EXPECT_EQ(OVwError(), kOVwErrorNoDatabase);
  EXPECT_NE(std::string(OVwErrorMsg(OVwError())).find("not the console's"), std::string::npos)
      << OVwErrorMsg(OVwError());
}

// Set 1, message 4013 yields the catalogue text whatever default is passed. An unknown number or
// set returns the caller's own pointer, which EXPECT_EQ compares as an address.
TEST_F(OvwDbTest, CatalogueAndNullIds) {
  EXPECT_STREQ(_ovwstringMsg(1, 4013, "isNode"), "isNode");
  EXPECT_STREQ(_ovwstringMsg(1, 4013, "other"), "isNode");
  const char* fallback = "fallback";
  EXPECT_EQ(_ovwstringMsg(1, 9999, fallback), fallback);
  EXPECT_EQ(_ovwstringMsg(2, 4013, fallback), fallback);
  EXPECT_TRUE(OVwIsIdNull(0));
  EXPECT_FALSE(OVwIsIdNull(1));
}

TEST_F(OvwDbTest, FieldNamesResolveExactly) {
  OVwFieldId is_node = OVwDbFieldNameToFieldId(_ovwstringMsg(1, 4013, "isNode"));
  EXPECT_FALSE(OVwIsIdNull(is_node));
  EXPECT_EQ(OVwError(), kOVwErrorNone);
  // Field lookup is exact: a different case, a trailing space or an empty name each fail with
  // NoSuchField.
  for (const char* name : {"isnode", "ISNODE", "isNode ", "Zorv device status", ""}) {
    EXPECT_TRUE(OVwIsIdNull(OVwDbFieldNameToFieldId(name))) << name;
    EXPECT_EQ(OVwError(), kOVwErrorNoSuchField) << name;
  }
  EXPECT_NE(std::string(OVwErrorMsg(OVwError())).find("no field"), std::string::npos);
}

TEST_F(OvwDbTest, ListsNodesByFieldValues) {
  OVwFieldId is_node = OVwDbFieldNameToFieldId("isNode");
  // An object that is not a node: isNode false.
  OVwObjectId plain = AddNode("router", "");
  OVwFieldValue no = Boolean(false);
  ASSERT_EQ(OVwDbSetFieldValue(plain, is_node, &no), 0);

  // Results come back in the order the objects were added.
  EXPECT_EQ(List(is_node, Boolean(true)), (std::vector<OVwObjectId>{node1_, node2_}));
  EXPECT_EQ(List(is_node, Boolean(false)), (std::vector<OVwObjectId>{plain}));
  // An object without a value holds the default: false, the lowest status.
  EXPECT_EQ(List(alert_, Boolean(false)), (std::vector<OVwObjectId>{node1_, node2_, plain}));
  ASSERT_EQ(OVwDbSetFieldEnumByValue(node2_, status_, 7), 0);
  // Only node2 was given status 7, so node1 and router keep the lowest declared value, 1.
  EXPECT_EQ(List(status_, Enum(1)), (std::vector<OVwObjectId>{node1_, plain}));
  // 5 is not declared, so nothing matches, but the call still succeeds with an empty list.
  EXPECT_EQ(List(status_, Enum(5)), std::vector<OVwObjectId>{});

  // A list value matches any of its values; bindings must all hold.
  OVwFieldValue items[] = {Enum(7), Enum(1)};
  OVwFieldValue any{};
  any.is_list = 1;
  any.field_type = kOVwEnumField;
  any.un.list.count = 2;
  any.un.list.values = items;
  EXPECT_EQ(List(status_, any), (std::vector<OVwObjectId>{node1_, node2_, plain}));
  OVwFieldValue node = Boolean(true);
  OVwFieldBinding both[] = {{is_node, &node}, {status_, &any}};
  // items[1] is changed after any was built, so the list value is read at call time. The query
  // matches status 7 or 3 together with isNode true, which only node2 has.
  items[1] = Enum(3);
  OVwObjectIdList* list = OVwDbListObjectsByFieldValues(2, both);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(list->object_ids[0], node2_);
  OVwDbFreeObjectIdList(list);
}

TEST_F(OvwDbTest, ListRefusesBadBindings) {
  // An enumeration value bound to the boolean alert field is a type error, not an empty match.
  OVwFieldValue wrong_type = Enum(2);
  OVwFieldBinding binding{alert_, &wrong_type};
  EXPECT_EQ(OVwDbListObjectsByFieldValues(1, &binding), nullptr);
  EXPECT_EQ(OVwError(), kOVwErrorFieldType);

  OVwFieldValue yes = Boolean(true);
  // No field in this database has the ID 9999.
  OVwFieldBinding unknown{9999, &yes};
  EXPECT_EQ(OVwDbListObjectsByFieldValues(1, &unknown), nullptr);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchField);

  OVwFieldBinding no_value{alert_, nullptr};
  EXPECT_EQ(OVwDbListObjectsByFieldValues(1, &no_value), nullptr);
  EXPECT_EQ(OVwError(), kOVwErrorBadArgument);
  // A negative binding count is refused with BadArgument.
  EXPECT_EQ(OVwDbListObjectsByFieldValues(-1, &binding), nullptr);
  EXPECT_EQ(OVwError(), kOVwErrorBadArgument);
}

TEST_F(OvwDbTest, NamesHostsAndIds) {
  EXPECT_STREQ(OVwDbObjectIdToSelectionName(node1_), "node1");
  EXPECT_EQ(OVwDbSelectionNameToObjectId("node1"), node1_);
  // Selection names, unlike host names, are matched with regard to case.
  EXPECT_EQ(OVwDbSelectionNameToObjectId("NODE1"), kOVwNullObjectId);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchObject);
  EXPECT_EQ(OVwDbObjectIdToSelectionName(9999), nullptr);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchObject);

  // Host names compare without regard to ASCII case; a node's host name is
  // its selection name unless given.
  EXPECT_EQ(OVwDbHostnameToObjectId("node1.example"), node1_);
  EXPECT_EQ(OVwDbHostnameToObjectId("NODE1.EXAMPLE"), node1_);
  // node2 was added with an empty host, so its name serves as its host, and that too matches
  // without regard to case.
  EXPECT_EQ(OVwDbHostnameToObjectId("Node2"), node2_);
  EXPECT_EQ(OVwDbHostnameToObjectId("node3"), kOVwNullObjectId);

  // A removed node keeps its object under a name the map programs know; a
  // node added again under the old name is the host's object from then on.
  std::string removed;
  // RemoveObject returns the object's new name through its second argument.
  ASSERT_TRUE(db_->RemoveObject(node1_, &removed).ok());
  EXPECT_EQ(removed, "REMOVED:node1");
  EXPECT_STREQ(OVwDbObjectIdToSelectionName(node1_), "REMOVED:node1");
  EXPECT_EQ(OVwDbSelectionNameToObjectId("node1"), kOVwNullObjectId);
  // The removed object still answers to its old host name until another node takes that host.
  EXPECT_EQ(OVwDbHostnameToObjectId("node1.example"), node1_);
  OVwObjectId again = AddNode("node1", "node1.example");
  EXPECT_EQ(OVwDbHostnameToObjectId("Node1.Example"), again);
  ASSERT_TRUE(db_->RemoveObject(again, &removed).ok());
  // The second removed copy of node1 gets #2, so the two renamed objects keep distinct names.
  EXPECT_EQ(removed, "REMOVED:node1#2");
  // An object that has already been removed cannot be removed again.
  EXPECT_EQ(db_->RemoveObject(again, &removed).code, kOVwErrorNoSuchObject);
  // A name with the REMOVED: prefix is refused with BadArgument, and a name already in use with
  // Exists.
  EXPECT_EQ(db_->AddNode("REMOVED:x", "", {}, &again).code, kOVwErrorBadArgument);
  EXPECT_EQ(db_->AddNode("node2", "", {}, &again).code, kOVwErrorExists);
}

TEST_F(OvwDbTest, SelectionNameBufferOutlivesOtherCalls) {
  // The returned pointer must keep its text across the later calls, including a failing one.
  const char* name = OVwDbObjectIdToSelectionName(node1_);
  ASSERT_NE(name, nullptr);
  OVwDbSetFieldBooleanValue(node1_, alert_, 1);
  OVwDbFieldNameToFieldId("nothing");
  EXPECT_STREQ(name, "node1");
}

TEST_F(OvwDbTest, BooleanAndEnumerationValues) {
  EXPECT_EQ(OVwDbGetFieldBooleanValue(node1_, alert_), 0);
  EXPECT_EQ(OVwError(), kOVwErrorNone);
  // Any nonzero input is stored as true and read back as 1.
  ASSERT_EQ(OVwDbSetFieldBooleanValue(node1_, alert_, 5), 0);
  EXPECT_EQ(OVwDbGetFieldBooleanValue(node1_, alert_), 1);
  EXPECT_EQ(OVwDbGetFieldBooleanValue(node2_, alert_), 0);

  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), 1);  // the lowest declared value
  for (int status : {2, 3, 4, 6, 7}) {
    ASSERT_EQ(OVwDbSetFieldEnumByValue(node1_, status_, status), 0) << OVwErrorMsg(OVwError());
    EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), status);
  }
  // A value the enumeration does not declare changes nothing.
  EXPECT_LT(OVwDbSetFieldEnumByValue(node1_, status_, 5), 0);
  EXPECT_EQ(OVwError(), kOVwErrorEnumValue);
  std::string message = OVwErrorMsg(OVwError());
  EXPECT_NE(message.find("Zorv Device Status"), std::string::npos) << message;
  EXPECT_NE(message.find("5"), std::string::npos) << message;
  // The refused set of 5 left the last accepted value, 7, in place.
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), 7);

  // Wrong field types, objects and fields.
  EXPECT_LT(OVwDbSetFieldBooleanValue(node1_, status_, 1), 0);
  EXPECT_EQ(OVwError(), kOVwErrorFieldType);
  EXPECT_LT(OVwDbSetFieldEnumByValue(node1_, alert_, 1), 0);
  EXPECT_EQ(OVwError(), kOVwErrorFieldType);
  // Getters report failure through their return value: -1 for an enumeration, but 0 for a boolean,
  // which equals false, so only OVwError tells the two apart.
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, alert_), -1);
  EXPECT_EQ(OVwError(), kOVwErrorFieldType);
  EXPECT_EQ(OVwDbGetFieldBooleanValue(node1_, status_), 0);
  EXPECT_EQ(OVwError(), kOVwErrorFieldType);
  EXPECT_LT(OVwDbSetFieldBooleanValue(9999, alert_, 1), 0);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchObject);
  EXPECT_LT(OVwDbSetFieldBooleanValue(node1_, 9999, 1), 0);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchField);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(9999, status_), -1);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchObject);
}

TEST_F(OvwDbTest, IntegerAndStringValues) {
  OVwFieldId count = OVwDbFieldNameToFieldId("Count");
  OVwFieldId note = OVwDbFieldNameToFieldId("Note");
  OVwFieldValue number{};
  number.field_type = kOVwIntegerField;
  number.un.int_val = -42;
  ASSERT_EQ(OVwDbSetFieldValue(node1_, count, &number), 0);
  // The quotes, semicolon and statement text must be stored and read back exactly as given.
  char text[] = "rack 7, \"left\"; DROP TABLE objects";
  OVwFieldValue words{};
  words.field_type = kOVwStringField;
  words.un.string_val = text;
  ASSERT_EQ(OVwDbSetFieldValue(node1_, note, &words), 0);

  OVwFieldValue* got = OVwDbGetFieldValue(node1_, count);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->un.int_val, -42);
  OVwDbFreeFieldValue(got);
  got = OVwDbGetFieldValue(node1_, note);
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->un.string_val, text);
  OVwDbFreeFieldValue(got);
  got = OVwDbGetFieldValue(node2_, note);
  ASSERT_NE(got, nullptr);
  // An unset string field yields a value whose string pointer is null.
  EXPECT_EQ(got->un.string_val, nullptr);  // no value
  OVwDbFreeFieldValue(got);

  OVwFieldValue string_match{};
  string_match.field_type = kOVwStringField;
  string_match.un.string_val = text;
  EXPECT_EQ(List(note, string_match), (std::vector<OVwObjectId>{node1_}));
  // A boolean type tag on an integer field is a type error, while a type code outside the known
  // ones (99) is a bad argument.
  number.field_type = kOVwBooleanField;
  EXPECT_LT(OVwDbSetFieldValue(node1_, count, &number), 0);
  EXPECT_EQ(OVwError(), kOVwErrorFieldType);
  number.field_type = 99;
  EXPECT_LT(OVwDbSetFieldValue(node1_, count, &number), 0);
  EXPECT_EQ(OVwError(), kOVwErrorBadArgument);
}

TEST_F(OvwDbTest, DeletedFieldNoLongerResolvesAndItsValuesAreGone) {
  ASSERT_EQ(OVwDbSetFieldEnumByValue(node1_, status_, 6), 0);
  ASSERT_EQ(OVwDbSetFieldBooleanValue(node1_, alert_, 1), 0);

  // Deleting a field retires its ID: lookups and sets by the old ID fail with NoSuchField, and so
  // does a second delete.
  ASSERT_EQ(OVwDbDeleteField(status_), 0) << OVwErrorMsg(OVwError());
  EXPECT_TRUE(OVwIsIdNull(OVwDbFieldNameToFieldId("Zorv Device Status")));
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), -1);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchField);
  EXPECT_LT(OVwDbSetFieldEnumByValue(node1_, status_, 6), 0);
  EXPECT_LT(OVwDbDeleteField(status_), 0);
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchField);

  // Its values and labels are gone from the file, not just hidden.
  std::vector<console::ObjectRecord> objects;
  // Reads every stored object through ObjectDb to check that no value still names the deleted ID.
  ASSERT_TRUE(db_->Objects(&objects).ok());
  for (const auto& object : objects) {
    for (const auto& [field, value] : object.values) EXPECT_NE(field.id, status_) << object.selection_name;
  }
  // Registered again, it is a new field with a new ID and no values.
  Register(kSuiteFields);
  OVwFieldId fresh = OVwDbFieldNameToFieldId("Zorv Device Status");
  EXPECT_FALSE(OVwIsIdNull(fresh));
  // The re-registered field has a new ID and no stored values, so node1 reads the default 1, not
  // its old 6.
  EXPECT_NE(fresh, status_);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, fresh), 1);
  // The other field kept its value.
  EXPECT_EQ(OVwDbGetFieldBooleanValue(node1_, alert_), 1);
}

TEST_F(OvwDbTest, RegisteringAgainKeepsIdsAndValuesAndUpdatesLabels) {
  ASSERT_EQ(OVwDbSetFieldEnumByValue(node1_, status_, 7), 0);
  Register(
      "[Zorv Device Status]\ntype = enumeration\n"
      "1 = Unknown\n2 = Normal\n3 = Warning\n4 = Critical\n5 = Marginal\n6 = Minor\n7 = Serious\n");
  // Registering a field again keeps its ID and stored values, and any new labels and values take
  // effect.
  EXPECT_EQ(OVwDbFieldNameToFieldId("Zorv Device Status"), status_);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), 7);
  EXPECT_EQ(OVwDbSetFieldEnumByValue(node2_, status_, 5), 0);
  console::FieldInfo field;
  ASSERT_TRUE(db_->FieldById(status_, &field).ok());
  // ValueText renders an enumeration value with its current label, here 7 relabelled as Serious.
  EXPECT_EQ(ObjectDb::ValueText(field, console::Value{kOVwEnumField, 7, {}, true}), "7 (Serious)");

  // Refused, and nothing of the file taken: another type, or dropping a value
  // an object holds.
  std::vector<console::FieldDecl> decls;
  console::FieldFileError error;
  // New is valid on its own, but the second block conflicts with the boolean type already
  // registered.
  ASSERT_TRUE(console::ParseFieldFile("[New]\ntype = integer\n[IsZorvAlertEnabled]\ntype = integer\n", &decls, &error));
  int line = 0;
  DbResult refused = db_->RegisterFields(decls, &line);
  EXPECT_EQ(refused.code, kOVwErrorFieldType);
  // The optional out-parameter gets the failing declaration's line, 3, and the whole batch is
  // refused, so New is not registered.
  EXPECT_EQ(line, 3);
  EXPECT_NE(refused.message.find("registered as boolean"), std::string::npos) << refused.message;
  EXPECT_TRUE(OVwIsIdNull(OVwDbFieldNameToFieldId("New")));
  ASSERT_TRUE(
      console::ParseFieldFile("[Zorv Device Status]\ntype = enumeration\n1 = Unknown\n5 = Marginal\n", &decls, &error));
  // This file drops 7 while node1 holds it, so it is refused with EnumValue, and the message names
  // the object and the value.
  refused = db_->RegisterFields(decls);
  EXPECT_EQ(refused.code, kOVwErrorEnumValue);
  EXPECT_NE(refused.message.find("\"node1\" holds the value 7"), std::string::npos) << refused.message;
  // 2 is still declared because the refused file changed nothing.
  EXPECT_EQ(OVwDbSetFieldEnumByValue(node1_, status_, 2), 0);  // still declared
}

TEST_F(OvwDbTest, AFailedWriteIsReportedAndChangesNothing) {
  ASSERT_EQ(OVwDbSetFieldEnumByValue(node1_, status_, 6), 0);
  // Makes this thread's first pwrite, and those after it, fail with ENOSPC, so the set call below
  // meets a full disk.
  os::FailNthCall(os::Call::pwrite, 1, ENOSPC, /*persistent=*/true, os::Scope::kThisThread);
  EXPECT_LT(OVwDbSetFieldEnumByValue(node1_, status_, 7), 0);
  // The count is read before ClearFaults, and a positive count shows the failed set call reached
  // pwrite.
  long calls = os::CallsSinceArmed(os::Call::pwrite);
  os::ClearFaults();
  EXPECT_GT(calls, 0);
  // A failed write reports Database, with a message naming the database file.
  EXPECT_EQ(OVwError(), kOVwErrorDatabase);
  std::string message = OVwErrorMsg(OVwError());
  EXPECT_NE(message.find(console::DatabaseFile()), std::string::npos) << message;

  // The database is whole: the old value stands, and the next write lands.
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), 6);
  ASSERT_EQ(OVwDbSetFieldEnumByValue(node1_, status_, 7), 0) << OVwErrorMsg(OVwError());
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), 7);
  // Reopening the connection shows that 7 was written to the file, not only held by this
  // connection.
  OVwDbDone();
  ASSERT_EQ(OVwDbInit(), 0);
  EXPECT_EQ(OVwDbGetFieldEnumByValue(node1_, status_), 7);
}

TEST_F(OvwDbTest, LastErrorIsPerThread) {
  EXPECT_TRUE(OVwIsIdNull(OVwDbFieldNameToFieldId("missing")));
  ASSERT_EQ(OVwError(), kOVwErrorNoSuchField);
  const char* mine = OVwErrorMsg(OVwError());
  int theirs = -1;
  std::string their_message;
  // The other thread has made no failing call, so its last error is None even though this thread's
  // is NoSuchField.
  std::thread other([&] {
    theirs = OVwError();
    their_message = OVwErrorMsg(kOVwErrorNoSuchField);
    EXPECT_EQ(OVwDbSetFieldBooleanValue(node1_, alert_, 1), 0);  // the connection is the process's
  });
  other.join();
  EXPECT_EQ(theirs, kOVwErrorNone);
  EXPECT_EQ(their_message, "no such field");  // the general text: that thread had no such failure
  EXPECT_EQ(OVwError(), kOVwErrorNoSuchField);
  // The pointer taken before the other thread ran still holds this thread's specific text, which
  // names the missing field.
  EXPECT_NE(std::string(mine).find("\"missing\""), std::string::npos) << mine;
  // The other thread's write, made on the connection the process shares, is visible here.
  EXPECT_EQ(OVwDbGetFieldBooleanValue(node1_, alert_), 1);
}

}  // namespace
