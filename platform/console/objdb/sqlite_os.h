// SQLite reaches the system through its own table of calls; this points the
// entries our table has (files, reads and writes, mapping) at os::Sys(), so
// that the database's file calls meet the station's fault plan like every
// other layer's. Locks (fcntl with a lock record) and syncs stay SQLite's own.
#pragma once

namespace console {

// Once per process, before the first database is opened; later calls do
// nothing. False when SQLite refused an entry (its unix layer is missing).
bool RouteSqliteThroughOsTable();

}  // namespace console
