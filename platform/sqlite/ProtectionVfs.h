#pragma once
// A VFS over SQLite's default one that gives a database's rollback journal and write-ahead log
// the protection class of the database file as SQLite opens them, so the copies of its pages
// they hold are protected alike. Internal to the helper.

namespace platform::sqlite::detail {

// Registers the VFS on first use; its name for sqlite3_open_v2.
const char* protectionVfsName();

}  // namespace platform::sqlite::detail
