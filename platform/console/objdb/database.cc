/*
 * Keeps the console's objects, their typed field values and the maps that show them in one SQLite
 * database. ObjectDb::Create and ObjectDb::Open both check the stored schema version, and they
 * upgrade a version-1 file in place by adding the map tables. Every query goes through Stmt, which
 * borrows a prepared statement from the connection's StatementCache and resets it when destroyed.
 * Writes run inside Write, which opens an immediate transaction or, between BeginWrites and
 * EndWrites, a savepoint; reads that need one consistent view use Read. Methods named ...Locked
 * expect a write transaction to be open already, as their callers here open one through Write.
 */
#include "platform/console/objdb/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>

#include "platform/base/ascii.h"
#include "platform/console/objdb/sqlite_os.h"

namespace console {
namespace {

// The version-1 tables, run in order by Create on an empty file. Objects are flagged removed
// rather than deleted by RemoveObject, and host_name compares without ASCII case. field_values
// holds at most one row per object and field, with the number in int_value or the text in
// text_value.
constexpr const char* kSchema[] = {
    "CREATE TABLE schema_version (version INTEGER NOT NULL)",
    "CREATE TABLE objects ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " selection_name TEXT NOT NULL UNIQUE,"
    " host_name TEXT NOT NULL COLLATE NOCASE,"
    " removed INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX objects_by_host ON objects (host_name)",
    "CREATE TABLE fields ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE,"
    " type INTEGER NOT NULL CHECK (type BETWEEN 1 AND 4))",
    "CREATE TABLE enum_labels ("
    " field_id INTEGER NOT NULL REFERENCES fields (id) ON DELETE CASCADE,"
    " value INTEGER NOT NULL,"
    " label TEXT NOT NULL,"
    " PRIMARY KEY (field_id, value))",
    "CREATE TABLE field_values ("
    " object_id INTEGER NOT NULL REFERENCES objects (id) ON DELETE CASCADE,"
    " field_id INTEGER NOT NULL REFERENCES fields (id) ON DELETE CASCADE,"
    " int_value INTEGER,"
    " text_value TEXT,"
    " PRIMARY KEY (object_id, field_id))",
    "CREATE INDEX field_values_by_field ON field_values (field_id, int_value)",
};

// In write-ahead logging, a commit is written to the log without waiting for
// the disk; the log is synced when it is copied back into the database.
constexpr const char* kSynchronous = "PRAGMA synchronous = NORMAL";

// What version 2 adds: the maps. A version-1 database gets these in place.
constexpr const char* kMapSchema[] = {
    "CREATE TABLE maps ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL UNIQUE)",
    "CREATE TABLE submaps ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " map_id INTEGER NOT NULL REFERENCES maps (id) ON DELETE CASCADE,"
    " parent_id INTEGER REFERENCES submaps (id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " UNIQUE (map_id, name))",
    "CREATE UNIQUE INDEX submaps_one_root ON submaps (map_id) WHERE parent_id IS NULL",
    "CREATE TABLE symbols ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " submap_id INTEGER NOT NULL REFERENCES submaps (id) ON DELETE CASCADE,"
    " object_id INTEGER NOT NULL REFERENCES objects (id) ON DELETE CASCADE,"
    " status INTEGER NOT NULL DEFAULT 1,"
    " UNIQUE (submap_id, object_id))",
    "CREATE INDEX symbols_by_object ON symbols (object_id)",
};

}  // namespace

// The connection's prepared statements, each prepared once and kept for the
// connection's life: preparing a statement costs more than most of the reads
// and writes it then serves. A statement in use when the same text is asked
// for again (a call within a call) is prepared afresh for that one use.
class StatementCache {
 public:
  // in_use marks the kept statement as lent to a live Stmt, so that a second Stmt with the same
  // text gets its own prepared copy instead of disturbing the first one's rows and bindings.
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };

  // The cache does not own db; ObjectDb destroys the cache before closing the connection, since
  // sqlite3_close refuses a connection with statements left.
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() {
    // Finalizes every kept statement; a statement prepared afresh for a nested use never enters
    // entries_ and is finalized by its own Stmt.
    for (auto& [sql, entry] : entries_) sqlite3_finalize(entry.stmt);
  }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  sqlite3* db() const { return db_; }

  // The statement for sql and its entry (null when it is not the kept one);
  // *rc is SQLite's result of preparing it.
  sqlite3_stmt* Take(const char* sql, Entry** taken, int* rc) {
    *taken = nullptr;
    // Looked up by the SQL text itself, so call sites with byte-identical text share one
    // statement.
    auto found = entries_.find(sql);
    // An idle kept statement is lent out as it is; the Stmt that had it before reset it and
    // cleared its bindings when it handed it back.
    if (found != entries_.end() && !found->second.in_use) {
      found->second.in_use = true;
      *taken = &found->second;
      *rc = SQLITE_OK;
      return found->second.stmt;
    }
    sqlite3_stmt* stmt = nullptr;
    *rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    // On a failed prepare, or when the text is cached but busy, *taken stays null, so the Stmt
    // finalizes this statement after its one use.
    if (*rc != SQLITE_OK || found != entries_.end()) return stmt;
    // First use of this text: the new statement becomes the kept one and starts out lent.
    Entry& entry = entries_[sql];
    entry.stmt = stmt;
    entry.in_use = true;
    *taken = &entry;
    return stmt;
  }

 private:
  sqlite3* db_;
  std::unordered_map<std::string, Entry> entries_;
};

namespace {

// One prepared statement; its parameters are always bound, never written
// into the text. Made on a connection's cache it is the kept statement,
// reset and handed back when done.
class Stmt {
 public:
  // Prepared outside any cache and finalized by the destructor; used before an ObjectDb exists and
  // for the schema check on the raw connection.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  // rc_ takes SQLite's result of preparing, so a failed prepare makes ok() false and every Bind,
  // Row and Run after it does nothing.
  Stmt(StatementCache* cache, const char* sql) { stmt_ = cache->Take(sql, &entry_, &rc_); }
  ~Stmt() {
    // A null entry_ means this Stmt owns the statement: it was prepared directly, prepared afresh
    // because the kept one was busy, or failed to prepare.
    if (entry_ == nullptr) {
      sqlite3_finalize(stmt_);
      return;
    }
    // Reset, so that a read ends its read transaction here.
    sqlite3_reset(stmt_);
    // Bindings are cleared so that the next borrower cannot run with values left from this use.
    sqlite3_clear_bindings(stmt_);
    // Only now may another Stmt take the kept statement.
    entry_->in_use = false;
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // SQLITE_ROW and SQLITE_DONE are step results, not failures, so binds chained after a finished
  // step still count as good.
  bool ok() const { return rc_ == SQLITE_OK || rc_ == SQLITE_ROW || rc_ == SQLITE_DONE; }

  Stmt& Bind(int index, long long value) {
    // A failure earlier in a chain such as Bind(1, a).Bind(2, b).Run() is kept, and the later
    // binds are skipped.
    if (ok()) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Stmt& Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so text may view a temporary that dies before
    // the step; the explicit length means text need not end with a NUL.
    if (ok()) rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindNull(int index) {
    if (ok()) rc_ = sqlite3_bind_null(stmt_, index);
    return *this;
  }

  // True while a row is there; afterwards ok() tells whether the end was
  // reached or the statement failed.
  bool Row() {
    // Once the end is reached, further calls return false instead of stepping again; Reset allows
    // another run.
    if (!ok() || rc_ == SQLITE_DONE) return false;
    rc_ = sqlite3_step(stmt_);
    return rc_ == SQLITE_ROW;
  }
  // Runs a statement that gives no rows.
  bool Run() {
    // Steps until done or failing; Row returns false on SQLITE_DONE with ok() still true, so
    // success and failure are told apart here.
    while (Row()) {
    }
    return ok();
  }
  void Reset() {
    // Used where one statement runs several times in a loop, as for each enumeration label; it
    // also clears a failure kept in rc_, while the bindings stay until rebound.
    sqlite3_reset(stmt_);
    rc_ = SQLITE_OK;
  }

  // SQLite reads a NULL column as 0 here, which is why IsNull is checked where NULL means unset.
  long long Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    if (text == nullptr) return {};
    // The length comes from sqlite3_column_bytes, called after sqlite3_column_text, so embedded
    // NUL bytes are kept.
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  StatementCache::Entry* entry_ = nullptr;
  int rc_ = SQLITE_OK;
};

// Control characters are escaped first, so a name shown in an error message stays on one line.
std::string Quoted(std::string_view text) { return "\"" + PrintableName(text) + "\""; }

DbResult NoObject(OVwObjectId id) {
  return DbResult::Error(kOVwErrorNoSuchObject, "there is no object " + std::to_string(id));
}

DbResult NoField(OVwFieldId id) {
  return DbResult::Error(kOVwErrorNoSuchField, "there is no field " + std::to_string(id));
}

// Opens with SQLITE_OPEN_FULLMUTEX, so SQLite serializes calls on the connection; the system calls
// must be routed before any open.
DbResult OpenConnection(const std::string& path, int flags, sqlite3** db) {
  *db = nullptr;
  if (!RouteSqliteThroughOsTable()) {
    return DbResult::Error(kOVwErrorDatabase, "SQLite's system calls cannot be routed through the station's own");
  }
  int rc = sqlite3_open_v2(path.c_str(), db, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still leave a handle holding the message, so the message is read before
    // the handle is closed.
    std::string why = *db != nullptr ? sqlite3_errmsg(*db) : sqlite3_errstr(rc);
    sqlite3_close(*db);
    *db = nullptr;
    // Only when the caller did not ask to create the file does a failure to open mean the database
    // was never made; with SQLITE_OPEN_CREATE the same code is an ordinary failure.
    if (rc == SQLITE_CANTOPEN && (flags & SQLITE_OPEN_CREATE) == 0) {
      return DbResult::Error(kOVwErrorNoDatabase, "the console's object database " + path +
                                                      " has not been created (\"ovobj init\" makes it)");
    }
    return DbResult::Error(kOVwErrorDatabase, "cannot open the console's object database " + path + ": " + why);
  }
  // A connection waits up to kBusyTimeoutMs for another connection's lock rather than failing at
  // once.
  sqlite3_busy_timeout(*db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(*db, 1);
  return {};
}

// The schema's version: 0 when there is none yet; refused when it is a
// version this console does not know.
DbResult CheckSchema(sqlite3* db, const std::string& path, int* version) {
  *version = 0;
  // This is the first read of the file, so a file that is not a database fails here rather than
  // later.
  Stmt table(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
  if (!table.Row()) {
    // SQLITE_NOTADB means the file exists but holds something else; it is reported as no database
    // rather than as a read failure.
    if (sqlite3_errcode(db) == SQLITE_NOTADB) {
      return DbResult::Error(kOVwErrorNoDatabase, "the file " + path + " is not the console's object database");
    }
    return DbResult::Error(kOVwErrorDatabase,
                           "cannot read the console's object database " + path + ": " + sqlite3_errmsg(db));
  }
  // With no schema_version table the database is empty and reports version 0, so Create lays down
  // the whole schema.
  if (table.Int(0) == 0) return {};
  Stmt found(db, "SELECT version FROM schema_version");
  if (!found.Row()) {
    return DbResult::Error(kOVwErrorNoDatabase, "the console's object database " + path + " has no schema version");
  }
  // Versions above kSchemaVersion, and values below 1, are refused; e.g. a stored version one
  // above kSchemaVersion fails here.
  if (found.Int(0) < 1 || found.Int(0) > kSchemaVersion) {
    return DbResult::Error(kOVwErrorNoDatabase, "the console's object database " + path + " has schema version " +
                                                    std::to_string(found.Int(0)) +
                                                    "; this console knows versions 1 to " +
                                                    std::to_string(kSchemaVersion));
  }
  *version = static_cast<int>(found.Int(0));
  return {};
}

// Covers the ASCII C0 controls and DEL; bytes 0x80 and above pass, so UTF-8 names are allowed.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool IsValidMapName(std::string_view name) {
  // The length is counted in bytes, not characters.
  if (name.empty() || name.size() > kMaxMapName) return false;
  return std::none_of(name.begin(), name.end(), IsControl);
}

DbResult BadMapName(const char* what, std::string_view name) {
  return DbResult::Error(kOVwErrorBadArgument, std::string("a ") + what + " name is 1 to " +
                                                   std::to_string(kMaxMapName) +
                                                   " characters without control characters, not " + Quoted(name));
}

// An object's selection name or host name follows the rule of map names: 1
// to max bytes without control characters.
DbResult CheckObjectName(const char* what, std::string_view name, std::size_t max) {
  // Unlike IsValidMapName, an empty name passes here; AddNode checks the selection name for empty
  // first, ChangeObject refuses an empty host name, and AddNode turns an empty host name into the
  // selection name.
  const std::string rule =
      std::string(what) + " is 1 to " + std::to_string(max) + " characters without control characters";
  // A name that is too long is reported by its length, not by its text.
  if (name.size() > max) {
    return DbResult::Error(kOVwErrorBadArgument, rule + ", not " + std::to_string(name.size()));
  }
  if (std::any_of(name.begin(), name.end(), IsControl)) {
    return DbResult::Error(kOVwErrorBadArgument, rule + ", not " + Quoted(name));
  }
  return {};
}

// Tells whether a sought value equals the field's default. Strings must both be set and equal, so
// an unset string is never the same here. Other types compare only number; e.g. a boolean 0 equals
// a default of 0.
bool SameValue(const Value& a, const Value& b) {
  if (a.type == kOVwStringField) return a.is_set && b.is_set && a.text == b.text;
  return a.number == b.number;
}

}  // namespace

// Each control byte becomes a four-character \xNN escape, e.g. a tab becomes \x09; other bytes are
// copied as they are.
std::string PrintableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (IsControl(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// Takes over the open connection; the cache is made on it at once so that every method can prepare
// through it.
ObjectDb::ObjectDb(sqlite3* db, std::string path)
    : db_(db), path_(std::move(path)), statements_(std::make_unique<StatementCache>(db)) {}

ObjectDb::~ObjectDb() {
  // A group of writes still open at destruction is rolled back, not committed.
  if (in_writes_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  statements_.reset();  // a connection with statements left does not close
  sqlite3_close(db_);
}

// Reads SQLite's latest message for the connection, so callers use it while the failing statement
// is still in scope, before another statement replaces the message.
DbResult ObjectDb::Fail(const char* doing) const {
  return DbResult::Error(kOVwErrorDatabase, std::string("cannot ") + doing + " in the console's object database " +
                                                path_ + ": " + sqlite3_errmsg(db_));
}

DbResult ObjectDb::Exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return Fail("run a statement");
  return {};
}

// Runs body as one all-or-nothing write. Outside a group it commits on success and rolls back on
// any failure, including a failed commit.
template <typename Body>
DbResult ObjectDb::Write(Body body) {
  if (in_writes_) {
    // Within BeginWrites: a savepoint, so that a write that fails is undone
    // without the others.
    if (DbResult begun = Exec("SAVEPOINT one_write"); !begun.ok()) return begun;
    DbResult result = body();
    // ROLLBACK TO undoes the body's writes but leaves the savepoint open, so RELEASE follows in
    // both cases; the group's transaction stays open either way.
    if (!result.ok()) sqlite3_exec(db_, "ROLLBACK TO one_write", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "RELEASE one_write", nullptr, nullptr, nullptr);
    return result;
  }
  // BEGIN IMMEDIATE takes the write lock before the body reads anything, waiting up to the busy
  // timeout, so two writers cannot both read and then fail to upgrade their locks.
  if (DbResult begun = Exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  DbResult result = body();
  if (result.ok()) result = Exec("COMMIT");
  // Also rolls back when COMMIT itself failed, so no transaction is left open on the connection.
  if (!result.ok()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

template <typename Body>
DbResult ObjectDb::Read(Body body) {
  // Inside a group the body reads within the group's transaction and sees its uncommitted writes.
  if (in_writes_) return body();
  // A deferred BEGIN: the read transaction starts at the body's first read, and the later reads in
  // the body see the same snapshot.
  if (DbResult begun = Exec("BEGIN"); !begun.ok()) return begun;
  DbResult result = body();
  // The body only reads, so the commit's result carries nothing to report.
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return result;
}

// Opens one write transaction that each later Write joins as a savepoint until EndWrites commits
// it; groups do not nest.
DbResult ObjectDb::BeginWrites() {
  if (in_writes_) return DbResult::Error(kOVwErrorBadArgument, "writes are grouped already");
  if (DbResult begun = Exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  in_writes_ = true;
  return {};
}

DbResult ObjectDb::EndWrites() {
  if (!in_writes_) return DbResult::Error(kOVwErrorBadArgument, "no writes are grouped");
  // The flag is cleared before the commit, so even a failed commit ends the group and a later
  // BeginWrites can start again.
  in_writes_ = false;
  if (DbResult committed = Exec("COMMIT"); !committed.ok()) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return committed;
  }
  return {};
}

// Makes or completes the database at path. An empty file gets the whole schema at kSchemaVersion,
// and a version-1 file is upgraded. Every run registers the console's own fields and ensures the
// default map exists.
DbResult ObjectDb::Create(const std::string& path) {
  sqlite3* raw = nullptr;
  if (DbResult opened = OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &raw); !opened.ok()) {
    return opened;
  }
  // The ObjectDb only runs the steps; its destructor closes the connection when Create returns.
  std::unique_ptr<ObjectDb> db(new ObjectDb(raw, path));
  {
    // journal_mode returns the mode now in force, and any answer but wal is refused. The mode is
    // kept in the file itself, which is why Open does not set it.
    Stmt wal(raw, "PRAGMA journal_mode = WAL");
    if (!wal.Row() || ascii::Lower(wal.Text(0)) != "wal") return db->Fail("turn on write-ahead logging");
  }
  // SQLite keeps foreign keys per connection and off by default, so each connection turns them on
  // for the ON DELETE CASCADE rules to act.
  if (DbResult keys = db->Exec("PRAGMA foreign_keys = ON"); !keys.ok()) return keys;
  if (DbResult sync = db->Exec(kSynchronous); !sync.ok()) return sync;

  std::vector<FieldDecl> own;
  FieldFileError error;
  // The console's own field declarations are parsed before the transaction, so a bad built-in text
  // fails without touching the file.
  if (!ParseFieldFile(kConsoleFields, &own, &error)) {
    return DbResult::Error(kOVwErrorDatabase, "the console's own fields do not read: " + error.reason);
  }
  DbResult made = db->Write([&]() -> DbResult {
    int version = 0;
    // The version is read again under the write lock, so two processes creating at once do not
    // both lay down the schema.
    if (DbResult checked = CheckSchema(raw, path, &version); !checked.ok()) return checked;
    // An empty database gets the version-1 tables and the map tables at once and is stamped
    // kSchemaVersion, so it never goes through the upgrade.
    if (version == 0) {
      for (const char* sql : kSchema) {
        if (DbResult step = db->Exec(sql); !step.ok()) return step;
      }
      for (const char* sql : kMapSchema) {
        if (DbResult step = db->Exec(sql); !step.ok()) return step;
      }
      Stmt write(raw, "INSERT INTO schema_version (version) VALUES (?1)");
      if (!write.Bind(1, kSchemaVersion).Run()) return db->Fail("write the schema version");
    }
    // RegisterOne refuses a field whose stored type differs, and it replaces an enumeration's
    // labels with the declared ones.
    for (const FieldDecl& decl : own) {
      if (DbResult one = db->RegisterOne(decl); !one.ok()) return one;
    }
    // A version-1 file has its objects already but no map tables; the upgrade adds them along with
    // the default map, which FindMap then finds.
    if (version == 1) {
      if (DbResult upgraded = db->UpgradeLocked(); !upgraded.ok()) return upgraded;
    }
    MapRecord map;
    DbResult found = db->FindMap(kDefaultMap, &map);
    // Only a missing map leads to creating it; any other failure of the lookup is returned as it
    // is.
    if (found.code == kOVwErrorNoSuchObject) return db->CreateMapLocked(kDefaultMap, &map);
    return found;
  });
  return made;
}

// Turns a version-1 database into a current one inside the caller's write transaction. It adds the
// map tables, stamps the version and makes the default map, which CreateMapLocked fills with every
// node not removed.
DbResult ObjectDb::UpgradeLocked() {
  for (const char* sql : kMapSchema) {
    if (DbResult step = Exec(sql); !step.ok()) return step;
  }
  Stmt write(statements_.get(), "UPDATE schema_version SET version = ?1");
  if (!write.Bind(1, kSchemaVersion).Run()) return Fail("write the schema version");
  MapRecord map;
  return CreateMapLocked(kDefaultMap, &map);
}

// Unlike Create, this never creates the file, and an empty database (version 0) is refused.
DbResult ObjectDb::Open(const std::string& path, std::unique_ptr<ObjectDb>* db) {
  db->reset();
  sqlite3* raw = nullptr;
  if (DbResult opened = OpenConnection(path, SQLITE_OPEN_READWRITE, &raw); !opened.ok()) return opened;
  // Made before the checks, so that any early return closes the connection through the destructor.
  std::unique_ptr<ObjectDb> opened(new ObjectDb(raw, path));
  int version = 0;
  if (DbResult checked = CheckSchema(raw, path, &version); !checked.ok()) return checked;
  if (version == 0) {
    return DbResult::Error(kOVwErrorNoDatabase,
                           "the console's object database " + path + " has not been created (\"ovobj init\" makes it)");
  }
  if (DbResult keys = opened->Exec("PRAGMA foreign_keys = ON"); !keys.ok()) return keys;
  if (DbResult sync = opened->Exec(kSynchronous); !sync.ok()) return sync;
  if (version < kSchemaVersion) {
    // Whoever opens it first upgrades it; the others find it done.
    DbResult upgraded = opened->Write([&]() -> DbResult {
      int now = 0;
      // Checked again under the write lock: another process may have upgraded between the first
      // check and BEGIN IMMEDIATE, and the CREATE TABLE statements would fail on tables that
      // already exist.
      if (DbResult checked = CheckSchema(raw, path, &now); !checked.ok()) return checked;
      return now < kSchemaVersion ? opened->UpgradeLocked() : DbResult{};
    });
    if (!upgraded.ok()) return upgraded;
  }
  *db = std::move(opened);
  return {};
}

// ---------------------------------------------------------------------------
// Fields.

DbResult ObjectDb::FieldById(OVwFieldId id, FieldInfo* field) {
  // Fills field from two queries: the name and type, then, for an enumeration, its labels in value
  // order; other types get an empty label list.
  Stmt find(statements_.get(), "SELECT name, type FROM fields WHERE id = ?1");
  find.Bind(1, id);
  // No row with a clean end means the id is unknown; a failed step is a database error.
  if (!find.Row()) return find.ok() ? NoField(id) : Fail("read a field");
  field->id = id;
  field->name = find.Text(0);
  field->type = static_cast<int>(find.Int(1));
  field->labels.clear();
  if (field->type == kOVwEnumField) {
    Stmt labels(statements_.get(), "SELECT value, label FROM enum_labels WHERE field_id = ?1 ORDER BY value");
    labels.Bind(1, id);
    while (labels.Row()) field->labels.emplace_back(static_cast<int>(labels.Int(0)), labels.Text(1));
    if (!labels.ok()) return Fail("read an enumeration's labels");
  }
  return {};
}

DbResult ObjectDb::FindField(std::string_view name, FieldInfo* field) {
  Stmt find(statements_.get(), "SELECT id FROM fields WHERE name = ?1");
  find.Bind(1, name);
  if (!find.Row()) {
    if (!find.ok()) return Fail("read a field");
    return DbResult::Error(kOVwErrorNoSuchField, "there is no field " + Quoted(name));
  }
  // Resolves the name to an id and reads the rest through FieldById, so both lookups give the same
  // record.
  return FieldById(static_cast<OVwFieldId>(find.Int(0)), field);
}

DbResult ObjectDb::Fields(std::vector<FieldInfo>* fields) {
  fields->clear();
  std::vector<OVwFieldId> ids;
  Stmt all(statements_.get(), "SELECT id FROM fields ORDER BY name");
  while (all.Row()) ids.push_back(static_cast<OVwFieldId>(all.Int(0)));
  if (!all.ok()) return Fail("list the fields");
  // The ids, sorted by field name, are all gathered before any FieldById runs.
  for (OVwFieldId id : ids) {
    FieldInfo field;
    if (DbResult read = FieldById(id, &field); !read.ok()) return read;
    fields->push_back(std::move(field));
  }
  return {};
}

// Registers decl, or checks it against the stored field of that name; runs inside the caller's
// transaction. A new name is inserted, while an existing name must keep its type. For an
// enumeration the stored labels are replaced by the declared ones, but only if no object holds a
// value the declaration drops.
DbResult ObjectDb::RegisterOne(const FieldDecl& decl) {
  Stmt find(statements_.get(), "SELECT id, type FROM fields WHERE name = ?1");
  find.Bind(1, decl.name);
  long long id = 0;
  if (find.Row()) {
    id = find.Int(0);
    // e.g. an existing integer field declared again as boolean is refused with both type names; a
    // field's type never changes here.
    if (find.Int(1) != decl.type) {
      return DbResult::Error(kOVwErrorFieldType, "the field " + Quoted(decl.name) + " is registered as " +
                                                     FieldTypeName(static_cast<int>(find.Int(1))) + ", not as " +
                                                     FieldTypeName(decl.type));
    }
  } else {
    if (!find.ok()) return Fail("read a field");
    Stmt add(statements_.get(), "INSERT INTO fields (name, type) VALUES (?1, ?2)");
    if (!add.Bind(1, decl.name).Bind(2, decl.type).Run()) return Fail("register a field");
    // The rowid of the row this connection just inserted, which is the new field's id.
    id = sqlite3_last_insert_rowid(db_);
  }
  // Fields that are not enumerations have no labels to update.
  if (decl.type != kOVwEnumField) return {};

  std::set<int> declared;
  for (const auto& [value, label] : decl.labels) declared.insert(value);
  // A value objects still hold keeps its declaration: refuse to drop it.
  Stmt held(statements_.get(),
            "SELECT v.int_value, o.selection_name FROM field_values v JOIN objects o ON o.id = v.object_id"
            " WHERE v.field_id = ?1 ORDER BY v.int_value, o.id");
  held.Bind(1, id);
  // Every value held for the field is checked, in value order and then by object id; e.g.
  // declaring labels 1 and 2 while an object holds 3 fails and names that object.
  while (held.Row()) {
    if (declared.count(static_cast<int>(held.Int(0))) == 0) {
      return DbResult::Error(kOVwErrorEnumValue, "the object " + Quoted(held.Text(1)) + " holds the value " +
                                                     std::to_string(held.Int(0)) + " of " + Quoted(decl.name) +
                                                     ", which is no longer declared");
    }
  }
  if (!held.ok()) return Fail("read an enumeration's values");
  // The old labels are all deleted and the declared ones inserted, so a label's text can change
  // and a value no object holds can be dropped.
  Stmt clear(statements_.get(), "DELETE FROM enum_labels WHERE field_id = ?1");
  if (!clear.Bind(1, id).Run()) return Fail("update an enumeration's labels");
  Stmt add(statements_.get(), "INSERT INTO enum_labels (field_id, value, label) VALUES (?1, ?2, ?3)");
  for (const auto& [value, label] : decl.labels) {
    // The one insert is reused for each label, and Reset lets it run again. A value declared twice
    // violates the primary key and fails the registration.
    add.Reset();
    if (!add.Bind(1, id).Bind(2, value).Bind(3, label).Run()) return Fail("update an enumeration's labels");
  }
  return {};
}

// All declarations go in one Write, so a failure leaves none of them registered; failed_line, when
// given, is set only on failure, to the line of the declaration that failed.
DbResult ObjectDb::RegisterFields(const std::vector<FieldDecl>& fields, int* failed_line) {
  return Write([&]() -> DbResult {
    for (const FieldDecl& decl : fields) {
      if (DbResult one = RegisterOne(decl); !one.ok()) {
        if (failed_line != nullptr) *failed_line = decl.line;
        return one;
      }
    }
    return {};
  });
}

DbResult ObjectDb::DeleteField(OVwFieldId id) {
  return Write([&]() -> DbResult {
    // Values and labels are deleted by explicit statements before the field itself, as well as by
    // the schema's cascades.
    Stmt values(statements_.get(), "DELETE FROM field_values WHERE field_id = ?1");
    Stmt labels(statements_.get(), "DELETE FROM enum_labels WHERE field_id = ?1");
    Stmt field(statements_.get(), "DELETE FROM fields WHERE id = ?1");
    if (!values.Bind(1, id).Run() || !labels.Bind(1, id).Run() || !field.Bind(1, id).Run()) {
      return Fail("delete a field");
    }
    // sqlite3_changes counts only the last statement, the delete from fields, so zero means there
    // was no such field.
    if (sqlite3_changes(db_) == 0) return NoField(id);
    return {};
  });
}

// ---------------------------------------------------------------------------
// Objects.

DbResult ObjectDb::ObjectByName(std::string_view selection_name, OVwObjectId* id) {
  *id = kOVwNullObjectId;
  // The comparison is exact, case included, since selection_name has the default collation.
  Stmt find(statements_.get(), "SELECT id FROM objects WHERE selection_name = ?1");
  find.Bind(1, selection_name);
  if (!find.Row()) {
    if (!find.ok()) return Fail("look up an object");
    return DbResult::Error(kOVwErrorNoSuchObject, "there is no object named " + Quoted(selection_name));
  }
  *id = static_cast<OVwObjectId>(find.Int(0));
  return {};
}

// Several objects may share a host name. The order picks an object not removed before a removed
// one, and among those the newest id; e.g. a removed 9 and live 3 and 7 give 7.
DbResult ObjectDb::ObjectByHost(std::string_view host_name, OVwObjectId* id) {
  *id = kOVwNullObjectId;
  // The column compares without regard to ASCII case (NOCASE).
  Stmt find(statements_.get(), "SELECT id FROM objects WHERE host_name = ?1 ORDER BY removed, id DESC LIMIT 1");
  find.Bind(1, host_name);
  if (!find.Row()) {
    if (!find.ok()) return Fail("look up a host");
    return DbResult::Error(kOVwErrorNoSuchObject, "there is no object with the host name " + Quoted(host_name));
  }
  *id = static_cast<OVwObjectId>(find.Int(0));
  return {};
}

DbResult ObjectDb::SelectionName(OVwObjectId id, std::string* name) {
  Stmt find(statements_.get(), "SELECT selection_name FROM objects WHERE id = ?1");
  find.Bind(1, id);
  if (!find.Row()) return find.ok() ? NoObject(id) : Fail("read an object");
  *name = find.Text(0);
  return {};
}

// Removed objects still pass this check, so their values can be read and set.
DbResult ObjectDb::CheckObject(OVwObjectId id) {
  Stmt find(statements_.get(), "SELECT 1 FROM objects WHERE id = ?1");
  find.Bind(1, id);
  if (!find.Row()) return find.ok() ? NoObject(id) : Fail("read an object");
  return {};
}

// Validates the names outside the transaction, then in one Write inserts the object, sets isNode
// and the given settings, and places the node on every map's root submap. Any failure undoes all
// of this and leaves *id null.
DbResult ObjectDb::AddNode(std::string_view selection_name, std::string_view host_name,
                           const std::vector<Setting>& settings, OVwObjectId* id) {
  *id = kOVwNullObjectId;
  if (selection_name.empty()) return DbResult::Error(kOVwErrorBadArgument, "an object needs a selection name");
  if (DbResult bad = CheckObjectName("an object's name", selection_name, kMaxObjectName); !bad.ok()) return bad;
  if (DbResult bad = CheckObjectName("a host name", host_name, kMaxHostName); !bad.ok()) return bad;
  // A name holding REMOVED anywhere is refused, not only when the name starts with it.
  if (selection_name.find("REMOVED") != std::string_view::npos) {
    return DbResult::Error(kOVwErrorBadArgument,
                           "the name " + Quoted(selection_name) + " holds \"REMOVED\", which marks removed nodes");
  }
  // An empty host name, which the check above let through, becomes the selection name.
  if (host_name.empty()) host_name = selection_name;
  OVwObjectId made = kOVwNullObjectId;
  DbResult result = Write([&]() -> DbResult {
    OVwObjectId existing = kOVwNullObjectId;
    // A name already in use is refused here with its own message; the UNIQUE column would refuse
    // it too.
    if (ObjectByName(selection_name, &existing).ok()) {
      return DbResult::Error(kOVwErrorExists, "an object named " + Quoted(selection_name) + " exists already");
    }
    Stmt add(statements_.get(), "INSERT INTO objects (selection_name, host_name) VALUES (?1, ?2)");
    if (!add.Bind(1, selection_name).Bind(2, host_name).Run()) return Fail("add an object");
    made = static_cast<OVwObjectId>(sqlite3_last_insert_rowid(db_));
    FieldInfo is_node;
    // Without a registered isNode field no node can be added.
    if (DbResult found = FindField("isNode", &is_node); !found.ok()) return found;
    Value yes;
    yes.type = kOVwBooleanField;
    yes.number = 1;
    // isNode is set before the caller's settings, so a setting for isNode itself is applied last
    // and wins.
    if (DbResult set = SetValueLocked(made, is_node.id, yes); !set.ok()) return set;
    for (const Setting& setting : settings) {
      if (DbResult set = SetValueLocked(made, setting.field, setting.value); !set.ok()) return set;
    }
    // Places one symbol on the root submap of each map, the only submaps without a parent, each
    // with status unknown; with no maps no symbols are made.
    Stmt place(statements_.get(),
               "INSERT INTO symbols (submap_id, object_id, status) SELECT id, ?1, ?2 FROM submaps"
               " WHERE parent_id IS NULL");
    if (!place.Bind(1, made).Bind(2, kOVwStatusUnknown).Run()) return Fail("place a node on the maps");
    return {};
  });
  // *id is set only after the commit, since the rowid of a rolled-back insert names no object.
  if (result.ok()) *id = made;
  return result;
}

// A null host_name leaves the host name unchanged, and an empty one is refused, unlike in AddNode
// where an empty host name takes the selection name.
DbResult ObjectDb::ChangeObject(OVwObjectId id, const std::string* host_name, const std::vector<Setting>& settings) {
  return Write([&]() -> DbResult {
    if (DbResult there = CheckObject(id); !there.ok()) return there;
    if (host_name != nullptr) {
      if (host_name->empty()) return DbResult::Error(kOVwErrorBadArgument, "an empty host name");
      if (DbResult bad = CheckObjectName("a host name", *host_name, kMaxHostName); !bad.ok()) return bad;
      Stmt host(statements_.get(), "UPDATE objects SET host_name = ?2 WHERE id = ?1");
      if (!host.Bind(1, id).Bind(2, *host_name).Run()) return Fail("change a host name");
    }
    for (const Setting& setting : settings) {
      if (DbResult set = SetValueLocked(id, setting.field, setting.value); !set.ok()) return set;
    }
    return {};
  });
}

// Keeps the row and its values but renames it with kRemovedPrefix, flags it removed and deletes
// its symbols from every map, so the old name is free for a new object.
DbResult ObjectDb::RemoveObject(OVwObjectId id, std::string* new_name) {
  return Write([&]() -> DbResult {
    Stmt find(statements_.get(), "SELECT selection_name, removed FROM objects WHERE id = ?1");
    find.Bind(1, id);
    if (!find.Row()) return find.ok() ? NoObject(id) : Fail("read an object");
    std::string name = find.Text(0);
    // Removing an object a second time is refused.
    if (find.Int(1) != 0) return DbResult::Error(kOVwErrorNoSuchObject, Quoted(name) + " has been removed already");
    std::string removed = kRemovedPrefix + name;
    // Looks for a free removed name: the prefixed name first, then with #2, #3 and so on; e.g.
    // when the prefixed name and #2 are both taken, #3 is used.
    for (int n = 2;; ++n) {
      OVwObjectId taken = kOVwNullObjectId;
      DbResult lookup = ObjectByName(removed, &taken);
      if (lookup.code == kOVwErrorNoSuchObject) break;
      // Any lookup failure other than no such object stops the search.
      if (!lookup.ok()) return lookup;
      removed = kRemovedPrefix + name + "#" + std::to_string(n);
    }
    Stmt mark(statements_.get(), "UPDATE objects SET selection_name = ?2, removed = 1 WHERE id = ?1");
    if (!mark.Bind(1, id).Bind(2, removed).Run()) return Fail("remove an object");
    Stmt unplace(statements_.get(), "DELETE FROM symbols WHERE object_id = ?1");
    if (!unplace.Bind(1, id).Run()) return Fail("take a node off the maps");
    *new_name = removed;
    return {};
  });
}

// Reads every object, removed ones included, in id order, with each object's values sorted by
// field name. Fields are read first and looked up by id, so each value gets its field's type.
DbResult ObjectDb::Objects(std::vector<ObjectRecord>* objects) {
  objects->clear();
  std::vector<FieldInfo> fields;
  if (DbResult read = Fields(&fields); !read.ok()) return read;
  std::map<OVwFieldId, const FieldInfo*> by_id;
  for (const FieldInfo& field : fields) by_id[field.id] = &field;

  Stmt all(statements_.get(), "SELECT id, selection_name, host_name, removed FROM objects ORDER BY id");
  std::map<OVwObjectId, std::size_t> index;
  while (all.Row()) {
    ObjectRecord record;
    record.id = static_cast<OVwObjectId>(all.Int(0));
    record.selection_name = all.Text(1);
    record.host_name = all.Text(2);
    record.removed = all.Int(3) != 0;
    // index maps an object id to its slot in *objects, so the values can be attached in one pass.
    index[record.id] = objects->size();
    objects->push_back(std::move(record));
  }
  if (!all.ok()) return Fail("list the objects");
  Stmt values(statements_.get(),
              "SELECT v.object_id, v.field_id, v.int_value, v.text_value FROM field_values v"
              " JOIN fields f ON f.id = v.field_id ORDER BY v.object_id, f.name");
  while (values.Row()) {
    auto object = index.find(static_cast<OVwObjectId>(values.Int(0)));
    auto field = by_id.find(static_cast<OVwFieldId>(values.Int(1)));
    // A value whose object or field is not in the earlier reads is skipped.
    if (object == index.end() || field == by_id.end()) continue;
    Value value;
    value.type = field->second->type;
    value.number = values.Int(2);
    value.text = values.Text(3);
    // For strings a NULL text means unset; values of the other types always count as set.
    value.is_set = value.type != kOVwStringField || !values.IsNull(3);
    (*objects)[object->second].values.emplace_back(*field->second, std::move(value));
  }
  if (!values.ok()) return Fail("list the objects' values");
  return {};
}

// ---------------------------------------------------------------------------
// Maps.

bool IsMapStatus(int status) {
  switch (status) {
    case kOVwStatusUnknown:
    case kOVwStatusNormal:
    case kOVwStatusWarning:
    case kOVwStatusCritical:
    case kOVwStatusMinor:
    case kOVwStatusMajor:
      return true;
    default:
      return false;
  }
}

const char* StatusName(int status) {
  switch (status) {
    case kOVwStatusUnknown:
      return "Unknown";
    case kOVwStatusNormal:
      return "Normal";
    case kOVwStatusWarning:
      return "Warning";
    case kOVwStatusCritical:
      return "Critical";
    case kOVwStatusMinor:
      return "Minor";
    case kOVwStatusMajor:
      return "Major";
    default:
      return "?";
  }
}

// Makes a map inside the caller's transaction: the maps row, a root submap named like the map, and
// a symbol with unknown status on that root for each object not removed whose isNode is 1.
DbResult ObjectDb::CreateMapLocked(std::string_view name, MapRecord* map) {
  if (!IsValidMapName(name)) return BadMapName("map", name);
  MapRecord existing;
  // Only no such map lets creation go on; a read failure is returned as it is.
  if (DbResult found = FindMap(name, &existing); found.ok()) {
    return DbResult::Error(kOVwErrorExists, "a map named " + Quoted(name) + " exists already");
  } else if (found.code != kOVwErrorNoSuchObject) {
    return found;
  }
  Stmt add(statements_.get(), "INSERT INTO maps (name) VALUES (?1)");
  if (!add.Bind(1, name).Run()) return Fail("add a map");
  MapRecord made;
  made.id = static_cast<MapId>(sqlite3_last_insert_rowid(db_));
  made.name = std::string(name);
  Stmt root(statements_.get(), "INSERT INTO submaps (map_id, parent_id, name) VALUES (?1, NULL, ?2)");
  if (!root.Bind(1, made.id).Bind(2, name).Run()) return Fail("add a map's root submap");
  // The root's id is taken right after its insert, before the next insert changes the last rowid.
  made.root = static_cast<OVwSubmapId>(sqlite3_last_insert_rowid(db_));
  Stmt nodes(statements_.get(),
             "INSERT INTO symbols (submap_id, object_id, status) SELECT ?1, o.id, ?2 FROM objects o"
             " JOIN field_values v ON v.object_id = o.id JOIN fields f ON f.id = v.field_id"
             " WHERE f.name = ?3 AND v.int_value = 1 AND o.removed = 0 ORDER BY o.id");
  if (!nodes.Bind(1, made.root).Bind(2, kOVwStatusUnknown).Bind(3, "isNode").Run()) {
    return Fail("place the nodes on a map");
  }
  *map = std::move(made);
  return {};
}

DbResult ObjectDb::CreateMap(std::string_view name, MapRecord* map) {
  return Write([&] { return CreateMapLocked(name, map); });
}

// Joining on the submap without a parent brings the map's root with it; the partial unique index
// keeps that to one row per map.
DbResult ObjectDb::FindMap(std::string_view name, MapRecord* map) {
  Stmt find(statements_.get(),
            "SELECT m.id, m.name, s.id FROM maps m JOIN submaps s ON s.map_id = m.id AND s.parent_id IS NULL"
            " WHERE m.name = ?1");
  find.Bind(1, name);
  if (!find.Row()) {
    if (!find.ok()) return Fail("read a map");
    return DbResult::Error(kOVwErrorNoSuchObject, "there is no map " + Quoted(name));
  }
  map->id = static_cast<MapId>(find.Int(0));
  map->name = find.Text(1);
  map->root = static_cast<OVwSubmapId>(find.Int(2));
  return {};
}

DbResult ObjectDb::Maps(std::vector<MapRecord>* maps) {
  maps->clear();
  Stmt all(statements_.get(),
           "SELECT m.id, m.name, s.id FROM maps m JOIN submaps s ON s.map_id = m.id AND s.parent_id IS NULL"
           " ORDER BY m.name");
  while (all.Row()) {
    maps->push_back({static_cast<MapId>(all.Int(0)), all.Text(1), static_cast<OVwSubmapId>(all.Int(2))});
  }
  return all.ok() ? DbResult{} : Fail("list the maps");
}

// The name is checked before the transaction. Inside it the parent must be a submap of this map,
// and the name must be new in the map, since names are unique per map, not per parent.
DbResult ObjectDb::AddSubmap(MapId map, OVwSubmapId parent, std::string_view name, SubmapRecord* submap) {
  if (!IsValidMapName(name)) return BadMapName("submap", name);
  return Write([&]() -> DbResult {
    Stmt owner(statements_.get(), "SELECT 1 FROM submaps WHERE id = ?1 AND map_id = ?2");
    owner.Bind(1, parent).Bind(2, map);
    if (!owner.Row()) {
      if (!owner.ok()) return Fail("read a submap");
      return DbResult::Error(kOVwErrorNoSuchObject, "the map has no submap " + std::to_string(parent));
    }
    SubmapRecord existing;
    if (DbResult found = FindSubmap(map, name, &existing); found.ok()) {
      return DbResult::Error(kOVwErrorExists, "the map has a submap named " + Quoted(name) + " already");
    } else if (found.code != kOVwErrorNoSuchObject) {
      return found;
    }
    Stmt add(statements_.get(), "INSERT INTO submaps (map_id, parent_id, name) VALUES (?1, ?2, ?3)");
    if (!add.Bind(1, map).Bind(2, parent).Bind(3, name).Run()) return Fail("add a submap");
    submap->id = static_cast<OVwSubmapId>(sqlite3_last_insert_rowid(db_));
    submap->parent = parent;
    submap->name = std::string(name);
    return {};
  });
}

DbResult ObjectDb::FindSubmap(MapId map, std::string_view name, SubmapRecord* submap) {
  Stmt find(statements_.get(), "SELECT id, parent_id FROM submaps WHERE map_id = ?1 AND name = ?2");
  find.Bind(1, map).Bind(2, name);
  if (!find.Row()) {
    if (!find.ok()) return Fail("read a submap");
    return DbResult::Error(kOVwErrorNoSuchObject, "the map has no submap " + Quoted(name));
  }
  submap->id = static_cast<OVwSubmapId>(find.Int(0));
  // Only a root has no parent, and it is reported as kOVwNullSubmapId.
  submap->parent = find.IsNull(1) ? kOVwNullSubmapId : static_cast<OVwSubmapId>(find.Int(1));
  submap->name = std::string(name);
  return {};
}

DbResult ObjectDb::Submaps(MapId map, std::vector<SubmapRecord>* submaps) {
  submaps->clear();
  Stmt all(statements_.get(),
           "SELECT id, parent_id, name FROM submaps WHERE map_id = ?1 ORDER BY parent_id IS NOT NULL, id");
  all.Bind(1, map);
  while (all.Row()) {
    submaps->push_back({static_cast<OVwSubmapId>(all.Int(0)),
                        all.IsNull(1) ? kOVwNullSubmapId : static_cast<OVwSubmapId>(all.Int(1)), all.Text(2)});
  }
  return all.ok() ? DbResult{} : Fail("list the submaps");
}

// Adds one symbol of the object to a submap with status unknown. The object need not be a node and
// may be removed, but a submap shows an object at most once.
DbResult ObjectDb::PlaceSymbol(OVwSubmapId submap, OVwObjectId object, OVwSymbolId* symbol) {
  return Write([&]() -> DbResult {
    if (DbResult there = CheckObject(object); !there.ok()) return there;
    Stmt known(statements_.get(), "SELECT 1 FROM submaps WHERE id = ?1");
    known.Bind(1, submap);
    if (!known.Row()) {
      if (!known.ok()) return Fail("read a submap");
      return DbResult::Error(kOVwErrorNoSuchObject, "there is no submap " + std::to_string(submap));
    }
    // Checked first to give a message naming the existing symbol; the UNIQUE (submap_id,
    // object_id) pair would refuse the insert too.
    Stmt shown(statements_.get(), "SELECT id FROM symbols WHERE submap_id = ?1 AND object_id = ?2");
    shown.Bind(1, submap).Bind(2, object);
    if (shown.Row()) {
      return DbResult::Error(kOVwErrorExists, "the submap shows the object " + std::to_string(object) +
                                                  " already (symbol " + std::to_string(shown.Int(0)) + ")");
    }
    if (!shown.ok()) return Fail("read a symbol");
    Stmt add(statements_.get(), "INSERT INTO symbols (submap_id, object_id, status) VALUES (?1, ?2, ?3)");
    if (!add.Bind(1, submap).Bind(2, object).Bind(3, kOVwStatusUnknown).Run()) return Fail("place a symbol");
    *symbol = static_cast<OVwSymbolId>(sqlite3_last_insert_rowid(db_));
    return {};
  });
}

// An object of 0 lists every symbol on the map, and any other object lists only its own symbols;
// the root submap comes first, then by submap id and symbol id.
DbResult ObjectDb::Symbols(MapId map, OVwObjectId object, std::vector<SymbolRecord>* symbols) {
  symbols->clear();
  Stmt all(statements_.get(),
           "SELECT y.id, y.submap_id, y.object_id, y.status, o.selection_name FROM symbols y"
           " JOIN submaps s ON s.id = y.submap_id JOIN objects o ON o.id = y.object_id"
           " WHERE s.map_id = ?1 AND (?2 = 0 OR y.object_id = ?2)"
           " ORDER BY s.parent_id IS NOT NULL, y.submap_id, y.id");
  all.Bind(1, map).Bind(2, object);
  while (all.Row()) {
    symbols->push_back({static_cast<OVwSymbolId>(all.Int(0)), static_cast<OVwSubmapId>(all.Int(1)),
                        static_cast<OVwObjectId>(all.Int(2)), static_cast<int>(all.Int(3)), all.Text(4)});
  }
  return all.ok() ? DbResult{} : Fail("list the symbols");
}

DbResult ObjectDb::SetSymbolStatus(MapId map, OVwSymbolId symbol, int status) {
  if (!IsMapStatus(status)) {
    return DbResult::Error(kOVwErrorStatus, std::to_string(status) + " is not a status the map shows");
  }
  return Write([&]() -> DbResult {
    // The subquery ties the symbol to this map, so an id from another map changes nothing and is
    // reported as no such symbol.
    Stmt set(statements_.get(),
             "UPDATE symbols SET status = ?3 WHERE id = ?1"
             " AND submap_id IN (SELECT id FROM submaps WHERE map_id = ?2)");
    if (!set.Bind(1, symbol).Bind(2, map).Bind(3, status).Run()) return Fail("set a symbol's status");
    // sqlite3_changes counts rows the update matched, so setting the same status again still
    // counts.
    if (sqlite3_changes(db_) == 0) {
      return DbResult::Error(kOVwErrorNoSuchSymbol, "the map has no symbol " + std::to_string(symbol));
    }
    return {};
  });
}

DbResult ObjectDb::DataVersion(long long* version) {
  Stmt read(statements_.get(), "PRAGMA data_version");
  if (!read.Row()) return Fail("read the data version");
  *version = read.Int(0);
  return {};
}

// ---------------------------------------------------------------------------
// Values.

DbResult ObjectDb::SetValueLocked(OVwObjectId object, OVwFieldId field_id, const Value& value) {
  if (DbResult there = CheckObject(object); !there.ok()) return there;
  FieldInfo field;
  if (DbResult found = FieldById(field_id, &field); !found.ok()) return found;
  if (value.type != field.type) {
    return DbResult::Error(kOVwErrorFieldType, "the field " + Quoted(field.name) + " is " + FieldTypeName(field.type) +
                                                   ", the value " + FieldTypeName(value.type));
  }
  Stmt set(statements_.get(),
           "INSERT INTO field_values (object_id, field_id, int_value, text_value) VALUES (?1, ?2, ?3, ?4)"
           " ON CONFLICT (object_id, field_id) DO UPDATE SET int_value = excluded.int_value,"
           " text_value = excluded.text_value");
  // The binds for ?3 and ?4 follow per type; a failed bind anywhere shows at Run.
  set.Bind(1, object).Bind(2, field_id);
  switch (field.type) {
    case kOVwIntegerField:
      // Integer values are kept within the range of int; e.g. 2147483648 is refused.
      if (value.number < INT_MIN || value.number > INT_MAX) {
        return DbResult::Error(kOVwErrorBadArgument,
                               "the integer " + std::to_string(value.number) + " is out of range");
      }
      set.Bind(3, value.number).BindNull(4);
      break;
    case kOVwBooleanField:
      // Any nonzero number is stored as 1, so Match and the isNode test in CreateMapLocked find it
      // as 1.
      set.Bind(3, value.number != 0 ? 1 : 0).BindNull(4);
      break;
    case kOVwStringField:
      if (!value.is_set) {
        // An unset string deletes the row instead of storing NULL, so GetValue then gives the
        // default, which is unset.
        Stmt unset(statements_.get(), "DELETE FROM field_values WHERE object_id = ?1 AND field_id = ?2");
        return unset.Bind(1, object).Bind(2, field_id).Run() ? DbResult{} : Fail("write a value");
      }
      set.BindNull(3).Bind(4, value.text);
      break;
    case kOVwEnumField: {
      // Only a value the enumeration declares may be stored.
      bool declared = std::any_of(field.labels.begin(), field.labels.end(),
                                  [&](const auto& label) { return label.first == value.number; });
      if (!declared) {
        return DbResult::Error(kOVwErrorEnumValue, "the enumeration " + Quoted(field.name) + " declares no value " +
                                                       std::to_string(value.number));
      }
      set.Bind(3, value.number).BindNull(4);
      break;
    }
    default:
      return DbResult::Error(kOVwErrorFieldType, "the field " + Quoted(field.name) + " is of no known type");
  }
  if (!set.Run()) return Fail("write a value");
  return {};
}

DbResult ObjectDb::SetValue(OVwObjectId object, OVwFieldId field, const Value& value) {
  return Write([&] { return SetValueLocked(object, field, value); });
}

// Starts from a default-made Value of the field's type. Strings are marked unset, and an
// enumeration takes its lowest declared value, since FieldById reads the labels in value order.
DbResult ObjectDb::DefaultValue(const FieldInfo& field, Value* value) {
  *value = Value{};
  value->type = field.type;
  if (field.type == kOVwStringField) value->is_set = false;
  if (field.type == kOVwEnumField && !field.labels.empty()) value->number = field.labels.front().first;
  return {};
}

DbResult ObjectDb::GetValue(OVwObjectId object, OVwFieldId field_id, Value* value) {
  // One read transaction, so that the object, the field and the value are of
  // one moment.
  return Read([&]() -> DbResult {
    if (DbResult there = CheckObject(object); !there.ok()) return there;
    FieldInfo field;
    if (DbResult found = FieldById(field_id, &field); !found.ok()) return found;
    Stmt get(statements_.get(),
             "SELECT int_value, text_value FROM field_values WHERE object_id = ?1 AND field_id = ?2");
    get.Bind(1, object).Bind(2, field_id);
    // A missing row is not an error: the field's default is returned.
    if (!get.Row()) return get.ok() ? DefaultValue(field, value) : Fail("read a value");
    value->type = field.type;
    value->number = get.Int(0);
    value->text = get.Text(1);
    value->is_set = field.type != kOVwStringField || !get.IsNull(1);
    return {};
  });
}

// Finds objects, removed ones included, that satisfy every FieldMatch, where any one of a match's
// values will do. It starts from all objects and intersects each match's set in turn, so an empty
// list returns every object and a match with no values returns none. Results come in ascending id
// order.
DbResult ObjectDb::Match(const std::vector<FieldMatch>& matches, std::vector<OVwObjectId>* ids) {
  ids->clear();
  return Read([&]() -> DbResult {
    std::set<OVwObjectId> result;
    {
      Stmt all(statements_.get(), "SELECT id FROM objects");
      while (all.Row()) result.insert(static_cast<OVwObjectId>(all.Int(0)));
      if (!all.ok()) return Fail("list the objects");
    }
    for (const FieldMatch& match : matches) {
      FieldInfo field;
      if (DbResult found = FieldById(match.field, &field); !found.ok()) return found;
      Value fallback;
      DefaultValue(field, &fallback);
      std::set<OVwObjectId> any;
      for (const Value& value : match.values) {
        if (value.type != field.type) {
          return DbResult::Error(kOVwErrorFieldType, "the field " + Quoted(field.name) + " is " +
                                                         FieldTypeName(field.type) + ", the value " +
                                                         FieldTypeName(value.type));
        }
        // An object without a value holds the default, and matches it.
        bool is_default = SameValue(value, fallback) || (field.type == kOVwStringField && !value.is_set);
        // The LEFT JOIN keeps objects with no row for the field, and ?3 lets those match only when
        // the sought value is the default; e.g. a boolean sought as false matches objects holding
        // 0 and objects with no value.
        Stmt find(statements_.get(), field.type == kOVwStringField
                                         ? "SELECT o.id FROM objects o LEFT JOIN field_values v"
                                           " ON v.object_id = o.id AND v.field_id = ?1"
                                           " WHERE v.text_value = ?2 OR (?3 AND v.object_id IS NULL)"
                                         : "SELECT o.id FROM objects o LEFT JOIN field_values v"
                                           " ON v.object_id = o.id AND v.field_id = ?1"
                                           " WHERE v.int_value = ?2 OR (?3 AND v.object_id IS NULL)");
        find.Bind(1, match.field);
        if (field.type == kOVwStringField) {
          if (value.is_set) {
            find.Bind(2, value.text);
          } else {
            // NULL never equals anything under =, so an unset string finds only the objects
            // without a row, through ?3.
            find.BindNull(2);
          }
        } else {
          // Booleans are sought as 0 or 1, as SetValueLocked stores them.
          find.Bind(2, field.type == kOVwBooleanField ? (value.number != 0 ? 1 : 0) : value.number);
        }
        find.Bind(3, is_default ? 1 : 0);
        while (find.Row()) any.insert(static_cast<OVwObjectId>(find.Int(0)));
        if (!find.ok()) return Fail("match field values");
      }
      std::set<OVwObjectId> both;
      // Both sets are kept sorted by std::set, which set_intersection requires.
      std::set_intersection(result.begin(), result.end(), any.begin(), any.end(), std::inserter(both, both.end()));
      result = std::move(both);
    }
    ids->assign(result.begin(), result.end());
    return {};
  });
}

// ---------------------------------------------------------------------------
// Values as text.

bool ObjectDb::ParseValueText(const FieldInfo& field, std::string_view text, Value* value, std::string* why) {
  *value = Value{};
  value->type = field.type;
  // Accepts an optional minus and decimal digits only, in at most 11 characters, so n cannot
  // overflow; e.g. "-2147483648" passes, "2147483648" is past INT_MAX, and "+5" or " 5" fail.
  auto number = [&](long long* out) {
    if (text.empty() || text.size() > 11) return false;
    std::size_t i = text.front() == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long long n = 0;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      n = n * 10 + (text[i] - '0');
    }
    if (text.front() == '-') n = -n;
    if (n < INT_MIN || n > INT_MAX) return false;
    *out = n;
    return true;
  };
  switch (field.type) {
    case kOVwIntegerField:
      if (number(&value->number)) return true;
      *why = Quoted(text) + " is not an integer (the field " + Quoted(field.name) + " holds integers)";
      return false;
    case kOVwBooleanField:
      // Accepts true or false in any ASCII case, or 1 or 0; e.g. "TRUE" gives 1 and "yes" fails.
      if (ascii::EqualNoCase(text, "true") || text == "1") {
        value->number = 1;
        return true;
      }
      if (ascii::EqualNoCase(text, "false") || text == "0") {
        value->number = 0;
        return true;
      }
      *why = Quoted(text) + " is not true or false (the field " + Quoted(field.name) + " is boolean)";
      return false;
    case kOVwStringField:
      // Any text is accepted as a string value, the empty text too.
      value->text = std::string(text);
      return true;
    case kOVwEnumField: {
      long long n = 0;
      for (const auto& [declared, label] : field.labels) {
        // A number or a label in any ASCII case selects the declared value; e.g. with 1 (Up) and 2
        // (Down), both "2" and "down" give 2.
        if ((number(&n) && n == declared) || ascii::EqualNoCase(text, label)) {
          value->number = declared;
          return true;
        }
      }
      std::string known;
      for (const auto& [declared, label] : field.labels) {
        // The error lists every declared value with its label, e.g. 1 (Up), 2 (Down).
        known += (known.empty() ? "" : ", ") + std::to_string(declared) + " (" + label + ")";
      }
      *why = Quoted(text) + " is not a value of " + Quoted(field.name) + ": " + known;
      return false;
    }
    default:
      *why = "the field " + Quoted(field.name) + " is of no known type";
      return false;
  }
}

// Formats a value for display: booleans as true or false, strings quoted or (none) when unset,
// enumeration values with their label when one is declared, and the other numbers in decimal.
std::string ObjectDb::ValueText(const FieldInfo& field, const Value& value) {
  switch (field.type) {
    case kOVwBooleanField:
      return value.number != 0 ? "true" : "false";
    case kOVwStringField:
      return value.is_set ? Quoted(value.text) : "(none)";
    case kOVwEnumField:
      for (const auto& [declared, label] : field.labels) {
        if (declared == value.number) return std::to_string(value.number) + " (" + label + ")";
      }
      return std::to_string(value.number);
    default:
      return std::to_string(value.number);
  }
}

}  // namespace console
