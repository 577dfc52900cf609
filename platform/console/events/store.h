// The latest events of the stream, kept in the event database
// (console::EventDatabaseFile()) in the table ovtrapd_events. ovtrapd writes
// them; ovevents reads them.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace console::events {

struct StoredEvent {
  std::int64_t id = 0;       // order of arrival (set by the store)
  std::int64_t time_ms = 0;  // wall clock when ovtrapd took it
  std::string source;        // "trap <sender address>" or the sending session's entity name
  int command = 0;           // PDU type
  std::string enterprise;    // ".1.3.6.1..."
  int generic = 0;
  int specific = 0;
  std::string agent;                  // dotted agent address
  std::vector<std::uint8_t> message;  // the event as an SNMPv1 trap message
};

class EventStore {
 public:
  static constexpr int kBusyTimeoutMs = 2000;

  EventStore() = default;
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  // Opens the database (WAL, busy time-out) and makes the table when it is
  // missing. read_only: the file must exist, and a missing table reads as
  // no events.
  bool Open(const std::string& path, bool read_only, std::string* error);

  // Adds the events in one transaction and drops the oldest beyond `keep`.
  bool Add(std::vector<StoredEvent>* events, std::int64_t keep, std::string* error);

  // The latest `limit` events (every one when limit is 0), oldest first.
  bool Latest(std::int64_t limit, std::vector<StoredEvent>* events, std::string* error);

 private:
  bool Exec(const char* sql, std::string* error);
  bool Prepare(const char* sql, sqlite3_stmt** statement, std::string* error);
  std::string Error(const char* what) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* trim_ = nullptr;
};

}  // namespace console::events
