// The console's object database on SQLite: the connection, the schema and
// every read and write the console calls (ovw.h) and ovobj make.
//
// Schema (version 1, in table schema_version):
//   objects(id INTEGER PRIMARY KEY AUTOINCREMENT, selection_name TEXT UNIQUE
//           (exact), host_name TEXT COLLATE NOCASE, removed INTEGER)
//   fields(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE (exact),
//          type INTEGER)
//   enum_labels(field_id, value, label), one row per declared value
//   field_values(object_id, field_id, int_value, text_value), one row per
//          value an object holds (integers, booleans and enumerations in
//          int_value, strings in text_value)
// IDs are never given twice (AUTOINCREMENT), so the ID of a deleted field or
// object never names another one later.
//
// Version 2 adds the maps (ovw.h, "The map session"):
//   maps(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE (exact))
//   submaps(id INTEGER PRIMARY KEY AUTOINCREMENT, map_id, parent_id (NULL for
//          the map's one root submap), name), names unique per map (exact)
//   symbols(id INTEGER PRIMARY KEY AUTOINCREMENT, submap_id, object_id,
//          status (an OVwStatus)), one symbol per submap and object
// A map is made with its root submap, named as the map, holding a symbol of
// every node (isNode true, not removed). A node added gets a symbol (status
// kOVwStatusUnknown) on the root submap of every map, and a node removed
// loses all its symbols, each in the same write as the node. Opening or
// making a version-1 database upgrades it in place to version 2 (one write:
// the new tables, and the map kDefaultMap with the nodes there are); "ovobj
// init" also makes kDefaultMap when there is no map of that name.
//
// Several processes share the file: it runs in WAL mode (readers never wait
// for a writer), every write is one BEGIN IMMEDIATE transaction (so a write
// that reads first never fails half-way on another writer's lock) and a
// busy connection waits up to kBusyTimeoutMs for the lock.
//
// What a write survives. Every connection runs with synchronous=NORMAL: a
// commit appends to the write-ahead log and returns without a disk sync; the
// log is synced before its pages are copied back into the database file.
//  - A crash of any process (kill -9 included), at any moment: every write
//    whose call returned is there, and the database is whole; a write cut
//    off half-way is not there at all.
//  - Power loss or a crash of the machine: the database is whole (never
//    corrupt), but the writes of the last moments before it, committed since
//    the last sync of the log, may be missing.
// A program that groups its writes (BeginWrites/EndWrites) has them
// committed, and so kept as above, when EndWrites returns.
//
// A removed node keeps its object and its values; its selection name becomes
// "REMOVED:" followed by its old name (the map programs print what follows
// "REMOVED" and one character), and when that name is taken by an earlier
// removal of the same name, "REMOVED:<name>#2", "#3", and so on.
//
// Not thread-safe: one thread at a time per ObjectDb (the console's calls
// hold their own lock around it).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console/objdb/fieldfile.h"
#include "platform/console/ovw.h"

struct sqlite3;

namespace console {

inline constexpr int kSchemaVersion = 2;
inline constexpr const char* kDefaultMap = "default";
// The longest name of a map or a submap, in bytes.
inline constexpr std::size_t kMaxMapName = 128;
// The longest selection name of an object (its name on the maps) and the
// longest host name, in bytes: a selection name is most often a host name,
// which may be a fully qualified one. Both travel in the console's node event.
inline constexpr std::size_t kMaxObjectName = 255;
inline constexpr std::size_t kMaxHostName = 255;

using MapId = unsigned int;
inline constexpr int kBusyTimeoutMs = 30000;
inline constexpr const char* kRemovedPrefix = "REMOVED:";

// The outcome of a database call: 0 or an OVwErrorCode, and what went wrong.
struct DbResult {
  int code = kOVwErrorNone;
  std::string message;

  bool ok() const { return code == kOVwErrorNone; }
  static DbResult Error(int code, std::string message) { return DbResult{code, std::move(message)}; }
};

struct FieldInfo {
  OVwFieldId id = kOVwNullFieldId;
  std::string name;
  int type = 0;
  std::vector<std::pair<int, std::string>> labels;  // enumerations, by value
};

// One value of a field: integers, booleans (0 or 1) and enumerations in
// number, strings in text. is_set is false for a string field without a value.
struct Value {
  int type = 0;
  long long number = 0;
  std::string text;
  bool is_set = true;
};

struct Setting {
  OVwFieldId field = kOVwNullFieldId;
  Value value;
};

// Objects match when their value of field is one of values.
struct FieldMatch {
  OVwFieldId field = kOVwNullFieldId;
  std::vector<Value> values;
};

struct ObjectRecord {
  OVwObjectId id = kOVwNullObjectId;
  std::string selection_name;
  std::string host_name;
  bool removed = false;
  std::vector<std::pair<FieldInfo, Value>> values;  // the values it holds, by field name
};

struct MapRecord {
  MapId id = 0;
  std::string name;
  OVwSubmapId root = kOVwNullSubmapId;
};

struct SubmapRecord {
  OVwSubmapId id = kOVwNullSubmapId;
  OVwSubmapId parent = kOVwNullSubmapId;  // null for the root submap
  std::string name;
};

struct SymbolRecord {
  OVwSymbolId id = kOVwNullSymbolId;
  OVwSubmapId submap = kOVwNullSubmapId;
  OVwObjectId object = kOVwNullObjectId;
  int status = kOVwStatusUnknown;
  std::string label;  // the object's selection name
};

// A name as it is shown or logged: each control character (below 0x20, and
// 0x7F) as \xHH, so that a name can neither start a line of its own nor
// steer a terminal. Every other byte stays as it is.
std::string PrintableName(std::string_view name);

// Whether status is one the map shows (an OVwStatus).
bool IsMapStatus(int status);
// "Normal", "Critical", ...; "?" for a number that is no status.
const char* StatusName(int status);

class StatementCache;

class ObjectDb {
 public:
  // Makes the database at path when it is not there yet (schema and the
  // console's own fields), else checks that it is the console's and registers
  // the console's own fields again. Safe when several processes do it at once.
  static DbResult Create(const std::string& path);

  // Opens the database at path; kOVwErrorNoDatabase when it has not been
  // created or is not the console's.
  static DbResult Open(const std::string& path, std::unique_ptr<ObjectDb>* db);

  ~ObjectDb();
  ObjectDb(const ObjectDb&) = delete;
  ObjectDb& operator=(const ObjectDb&) = delete;

  const std::string& path() const { return path_; }

  // Fields. *failed_line (when given) is the declaration's line when
  // RegisterFields refuses one.
  DbResult FindField(std::string_view name, FieldInfo* field);
  DbResult FieldById(OVwFieldId id, FieldInfo* field);
  DbResult Fields(std::vector<FieldInfo>* fields);
  // Adds the fields that are new; for those registered already keeps their ID
  // and values (the type must be the same) and makes an enumeration's values
  // and labels those declared (refused when an object holds a value no longer
  // declared). All or nothing.
  DbResult RegisterFields(const std::vector<FieldDecl>& fields, int* failed_line = nullptr);
  DbResult DeleteField(OVwFieldId id);

  // Objects.
  DbResult ObjectByName(std::string_view selection_name, OVwObjectId* id);
  DbResult ObjectByHost(std::string_view host_name, OVwObjectId* id);
  DbResult SelectionName(OVwObjectId id, std::string* name);
  // A node: isNode true, then settings, all in one write. A name holding
  // "REMOVED" is refused (the map programs take such an object as removed).
  DbResult AddNode(std::string_view selection_name, std::string_view host_name, const std::vector<Setting>& settings,
                   OVwObjectId* id);
  // New host name (when host_name is given) and settings, in one write.
  DbResult ChangeObject(OVwObjectId id, const std::string* host_name, const std::vector<Setting>& settings);
  DbResult RemoveObject(OVwObjectId id, std::string* new_name);
  DbResult Objects(std::vector<ObjectRecord>* objects);

  // Maps. Names of maps and submaps: 1 to kMaxMapName bytes, no control
  // character (kOVwErrorBadArgument otherwise); kOVwErrorExists when taken.
  DbResult CreateMap(std::string_view name, MapRecord* map);
  DbResult FindMap(std::string_view name, MapRecord* map);
  DbResult Maps(std::vector<MapRecord>* maps);  // by name
  // A submap of parent (a submap of map); kOVwErrorNoSuchObject when the map
  // has no such parent.
  DbResult AddSubmap(MapId map, OVwSubmapId parent, std::string_view name, SubmapRecord* submap);
  DbResult FindSubmap(MapId map, std::string_view name, SubmapRecord* submap);
  DbResult Submaps(MapId map, std::vector<SubmapRecord>* submaps);  // the root first, then by ID
  // A symbol of object on submap (status kOVwStatusUnknown);
  // kOVwErrorExists when the submap shows the object already.
  DbResult PlaceSymbol(OVwSubmapId submap, OVwObjectId object, OVwSymbolId* symbol);
  // The map's symbols (of object only, unless it is null), by submap, then ID.
  DbResult Symbols(MapId map, OVwObjectId object, std::vector<SymbolRecord>* symbols);
  // kOVwErrorNoSuchSymbol when the map has no such symbol, kOVwErrorStatus
  // for a status the map does not show.
  DbResult SetSymbolStatus(MapId map, OVwSymbolId symbol, int status);
  // SQLite's data version of this connection: it changes whenever another
  // connection committed a write.
  DbResult DataVersion(long long* version);

  // Writes in one transaction: from BeginWrites until EndWrites every write
  // of this connection is part of one transaction, committed by EndWrites
  // (one write of the log for all of them). A write that fails within it is
  // undone alone; the others stand. Other connections see none of them
  // before EndWrites, and other writers wait for the lock meanwhile (up to
  // kBusyTimeoutMs), so a caller keeps it short: a pass of its loop. When
  // the commit fails, every write since BeginWrites is undone.
  DbResult BeginWrites();
  DbResult EndWrites();
  bool in_writes() const { return in_writes_; }

  // Values.
  DbResult SetValue(OVwObjectId object, OVwFieldId field, const Value& value);
  // The value, or the type's default when the object holds none (0, false,
  // no string, the lowest declared enumeration value).
  DbResult GetValue(OVwObjectId object, OVwFieldId field, Value* value);
  // The objects that match every one of matches, ascending; all objects when
  // there is none.
  DbResult Match(const std::vector<FieldMatch>& matches, std::vector<OVwObjectId>* ids);

  // A value of field written as text: integers in decimal, booleans
  // true/false/1/0 (any case), enumerations by value or label (any case),
  // strings as they stand. False with the reason in *why.
  static bool ParseValueText(const FieldInfo& field, std::string_view text, Value* value, std::string* why);
  // The value as text: "true", "7 (Major)", the string.
  static std::string ValueText(const FieldInfo& field, const Value& value);

 private:
  ObjectDb(sqlite3* db, std::string path);

  template <typename Body>
  DbResult Write(Body body);
  // A read of several statements as of one moment.
  template <typename Body>
  DbResult Read(Body body);
  DbResult Fail(const char* doing) const;
  DbResult Exec(const char* sql);
  DbResult CheckObject(OVwObjectId id);
  DbResult SetValueLocked(OVwObjectId object, OVwFieldId field, const Value& value);
  DbResult RegisterOne(const FieldDecl& decl);
  DbResult DefaultValue(const FieldInfo& field, Value* value);
  DbResult UpgradeLocked();
  DbResult CreateMapLocked(std::string_view name, MapRecord* map);

  sqlite3* db_;
  std::string path_;
  std::unique_ptr<StatementCache> statements_;
  bool in_writes_ = false;
};

}  // namespace console
