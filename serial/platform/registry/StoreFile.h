#pragma once
// The file of a store: how it is told to be ours, how a new one is made, and how the layout of an
// earlier version is brought up to date. Internal to the registry (Store.h gives the layout).

#include <cstdint>
#include <string>

#include "serial/platform/Registry.h"

struct sqlite3;

namespace serial::platform::registry {

inline constexpr std::int32_t kApplicationId = 0x56524547;  // 'VREG'
inline constexpr std::int32_t kSchemaVersion = 1;

// Now, as the keys' last-write times count: 100 ns units since 1601.
std::int64_t FileTimeNow();

// A SQLite result as a report gives it: its text and its extended code, which tells one I/O
// failure from another.
std::string SqliteReason(int code);

// What is at path, told from the file's first 100 bytes alone, so that reading it changes nothing:
// 0 for a database whose application id is ours; 2 when nothing is there; 1009 with the reason
// for anything else (an empty file, another program's database, not a database, not a regular
// file); 5 or 1016 when it cannot be read.
LONG CheckStoreFile(const std::string& path, std::string& reason);

// Makes a new store at path, with its folder: built whole in a file of its own beside path, then
// linked to path only if nothing is there, so no one ever opens a half-made store and a file that
// appeared meanwhile is kept as it is. 0 also when another made the store first; else 5 or 1016
// with the reason.
LONG MakeStoreFile(const std::string& path, std::string& reason);

// Whether the open store of ours has the current layout; a SQLite result code.
int HasCurrentLayout(sqlite3* db, bool& current);
// Brings the layout of an earlier version up to date, keeping every key id, inside the caller's
// write transaction; a SQLite result code. The file stays readable and writable by earlier
// versions.
int UpgradeLayout(sqlite3* db);

}  // namespace serial::platform::registry
