/*
 * Keeps the event stream in a SQLite table. A writer opens it read-write and appends batches with
 * Add, which also trims the table to a given count. Readers open it read-only and page through it
 * with Latest and After. The writable Open prepares the insert and trim statements once, and Add
 * reuses them, while the readers prepare their selects on each call. Every call goes through the
 * one connection in db_, opened without SQLite's own mutex, so it must not be used from two
 * threads at once.
 */
#include "platform/console/events/store.h"

#include <algorithm>

#include "platform/console/objdb/sqlite_os.h"

namespace console::events {
namespace {

// AUTOINCREMENT ids only grow and are never reused after a trim, so the trim's MAX(id) arithmetic
// and the id order of Latest and After hold.
constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS ovtrapd_events ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " time_ms INTEGER NOT NULL,"
    " source TEXT NOT NULL,"
    " command INTEGER NOT NULL,"
    " enterprise TEXT NOT NULL,"
    " generic INTEGER NOT NULL,"
    " specific INTEGER NOT NULL,"
    " agent TEXT NOT NULL,"
    " message BLOB NOT NULL)";

std::string Column(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

// sqlite3_finalize treats a null statement as a no-op, so a store that never opened, or opened
// read-only, is torn down the same way.
EventStore::~EventStore() {
  sqlite3_finalize(insert_);
  sqlite3_finalize(trim_);
  if (db_ != nullptr) sqlite3_close(db_);
}

// Call it right after the failing SQLite call: sqlite3_errmsg reports the connection's latest
// error, which a later statement such as ROLLBACK may replace.
std::string EventStore::Error(const char* what) const {
  return std::string(what) + ": " + (db_ != nullptr ? sqlite3_errmsg(db_) : "no database");
}

bool EventStore::Exec(const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  *error = std::string(sql) + ": " + (message != nullptr ? message : "failed");
  sqlite3_free(message);
  return false;
}

bool EventStore::Prepare(const char* sql, sqlite3_stmt** statement, std::string* error) {
  if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) == SQLITE_OK) return true;
  *error = Error("prepare");
  return false;
}

bool EventStore::Open(const std::string& path, bool read_only, std::string* error) {
  // The database's file calls meet the station's fault plan, as the object
  // database's do.
  if (!RouteSqliteThroughOsTable()) {
    *error = "SQLite's system calls cannot be routed through the station's table";
    return false;
  }
  int flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = Error(("open " + path).c_str());
    return false;
  }
  // A locked database is retried for up to kBusyTimeoutMs before a call fails with SQLITE_BUSY, so
  // the writer and readers can share the file.
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (read_only) return true;
  // The chain stops at the first failing step and leaves that step's message in error; WAL lets
  // readers keep reading while the writer appends.
  return Exec("PRAGMA journal_mode=WAL", error) && Exec("PRAGMA synchronous=NORMAL", error) && Exec(kCreate, error) &&
         Prepare(
             "INSERT INTO ovtrapd_events (time_ms, source, command, enterprise, generic, specific, agent, message)"
             " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
             &insert_, error) &&
         Prepare("DELETE FROM ovtrapd_events WHERE id <= (SELECT MAX(id) FROM ovtrapd_events) - ?", &trim_, error);
}

// Each event's id is filled in from its new row. The trim deletes every id at or below MAX(id) -
// keep: with ids up to 1005 and keep 1000, ids 1 to 5 go and 6 to 1005 stay. An empty batch writes
// and trims nothing.
bool EventStore::Add(std::vector<StoredEvent>* events, std::int64_t keep, std::string* error) {
  if (events->empty()) return true;
  // IMMEDIATE takes the write lock at the start, so a busy database fails here rather than partway
  // through the batch.
  if (!Exec("BEGIN IMMEDIATE", error)) return false;
  for (StoredEvent& e : *events) {
    sqlite3_reset(insert_);
    sqlite3_bind_int64(insert_, 1, e.time_ms);
    // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the bound text need not
    // outlive the step.
    sqlite3_bind_text(insert_, 2, e.source.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert_, 3, e.command);
    sqlite3_bind_text(insert_, 4, e.enterprise.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert_, 5, e.generic);
    sqlite3_bind_int(insert_, 6, e.specific);
    sqlite3_bind_text(insert_, 7, e.agent.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 8, e.message.data(), static_cast<int>(e.message.size()), SQLITE_TRANSIENT);
    // The insert's error text is taken before the ROLLBACK, and the rollback's own outcome is
    // ignored, so the message reported is the insert's.
    if (sqlite3_step(insert_) != SQLITE_DONE) {
      *error = Error("insert");
      sqlite3_reset(insert_);
      std::string ignored;
      Exec("ROLLBACK", &ignored);
      return false;
    }
    e.id = sqlite3_last_insert_rowid(db_);
  }
  sqlite3_reset(insert_);
  sqlite3_reset(trim_);
  // The trim runs in the same transaction as the inserts, so the batch and the dropping of old
  // rows commit or roll back together.
  sqlite3_bind_int64(trim_, 1, keep);
  bool trimmed = sqlite3_step(trim_) == SQLITE_DONE;
  sqlite3_reset(trim_);
  if (!trimmed) {
    *error = Error("drop old events");
    std::string ignored;
    Exec("ROLLBACK", &ignored);
    return false;
  }
  if (!Exec("COMMIT", error)) {
    std::string ignored;
    Exec("ROLLBACK", &ignored);
    return false;
  }
  return true;
}

namespace {

// Reads the rows of a select of the event columns.
bool ReadEvents(sqlite3_stmt* select, std::vector<StoredEvent>* events) {
  int rc;
  while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
    StoredEvent e;
    // These column numbers follow the column list of the selects in Latest and After; a change to
    // either list must change them together.
    e.id = sqlite3_column_int64(select, 0);
    e.time_ms = sqlite3_column_int64(select, 1);
    e.source = Column(select, 2);
    e.command = sqlite3_column_int(select, 3);
    e.enterprise = Column(select, 4);
    e.generic = sqlite3_column_int(select, 5);
    e.specific = sqlite3_column_int(select, 6);
    e.agent = Column(select, 7);
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 8));
    e.message.assign(blob, blob + sqlite3_column_bytes(select, 8));
    events->push_back(std::move(e));
  }
  return rc == SQLITE_DONE;
}

bool NoTable(sqlite3* db) { return std::string(sqlite3_errmsg(db)).find("no such table") != std::string::npos; }

}  // namespace

// Fetches the newest rows by descending id and then reverses them. With ids 1 to 10 and limit 3,
// the select yields 10, 9, 8 and the caller gets 8, 9, 10.
bool EventStore::Latest(std::int64_t limit, std::vector<StoredEvent>* events, std::string* error) {
  events->clear();
  sqlite3_stmt* select = nullptr;
  int rc = sqlite3_prepare_v2(db_,
                              "SELECT id, time_ms, source, command, enterprise, generic, specific, agent, message"
                              " FROM ovtrapd_events ORDER BY id DESC LIMIT ?",
                              -1, &select, nullptr);
  if (rc != SQLITE_OK) {
    // A database that ovtrapd has not written yet has no table: no events.
    if (NoTable(db_)) return true;
    *error = Error("read events");
    return false;
  }
  // SQLite treats a negative LIMIT as no limit, so a limit of 0 or below returns every row.
  sqlite3_bind_int64(select, 1, limit > 0 ? limit : -1);
  bool ok = ReadEvents(select, events);
  if (!ok) *error = Error("read events");
  sqlite3_finalize(select);
  std::reverse(events->begin(), events->end());
  return ok;
}

// Reads up to limit events with ids above after, in ascending order, and sets oldest to the
// smallest id still in the table. Both selects run in one read transaction, so oldest and the rows
// come from the same snapshot even while the writer trims. MIN over an empty table yields NULL,
// which reads as 0.
bool EventStore::After(std::int64_t after, std::int64_t limit, std::vector<StoredEvent>* events, std::int64_t* oldest,
                       std::string* error) {
  events->clear();
  *oldest = 0;
  if (!Exec("BEGIN", error)) return false;
  sqlite3_stmt* first = nullptr;
  sqlite3_stmt* select = nullptr;
  bool ok = sqlite3_prepare_v2(db_, "SELECT MIN(id) FROM ovtrapd_events", -1, &first, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db_,
                               "SELECT id, time_ms, source, command, enterprise, generic, specific, agent, message"
                               " FROM ovtrapd_events WHERE id > ? ORDER BY id LIMIT ?",
                               -1, &select, nullptr) == SQLITE_OK;
  if (ok) {
    if (sqlite3_step(first) == SQLITE_ROW) *oldest = sqlite3_column_int64(first, 0);
    sqlite3_bind_int64(select, 1, after);
    sqlite3_bind_int64(select, 2, limit > 0 ? limit : -1);
    ok = ReadEvents(select, events);
  } else if (NoTable(db_)) {
    ok = true;
  }
  if (!ok) *error = Error("read events");
  sqlite3_finalize(first);
  sqlite3_finalize(select);
  std::string ignored;
  Exec("COMMIT", &ignored);
  return ok;
}

}  // namespace console::events
