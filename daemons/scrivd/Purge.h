#pragma once
// The log purge: the one routine that deletes a book's trace files, oldest first, within its
// byte budget and file count; the purge record it leaves in the statistics file; and the
// callbacks the daemon registers with the purgeable-space service ("com.tamsor.scrivd.sarnex"),
// early ones in sick mode and the store's once the store is initialized.

#include <cstdint>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "daemons/scrivd/TextBuffer.h"

namespace scrivd {

struct Book;

inline constexpr const char* kPurgeableServiceName = "com.tamsor.scrivd.sarnex";

enum PurgeKind { kPurgePeriodic = 0, kPurgeLow = 1, kPurgeMedium = 2, kPurgeHigh = 3 };

// The number of a trace file named by 16 hex digits and "."; 0 for any other name.
std::uint64_t bookFileNumber(const std::string& name);
// The book's purgeable trace files in purge order (legacy names first, then by file number);
// on the book's queue.
std::vector<std::string> bookScan(const Book& book, int directory);
// Deletes the oldest files until `goal` bytes are freed, keeping the newest files that fit
// in `limit` and never more than the book's maximum file count; the bytes freed.
std::int64_t bookPurge(Book& book, int kind, std::int64_t goal, std::int64_t limit, int directory);

// A purge record: begun, one "    - <book>/<file>\n" line per deletion, then ended, which
// lowers the book's total size and writes the record.
void purgeRecordBegin(TextBuffer& record, const Book& book, const char* label, std::int64_t goal);
void purgeRecordEnd(TextBuffer& record, Book& book, int count, std::int64_t freed);

// Whether `path` (a host path) lies on the volume the request's info names.
bool volumeMatches(const std::string& path, const common::Dictionary& info);
// Removes the tree (keeping `path` itself when keepTop); the bytes of what was removed.
std::int64_t removeTree(const std::string& path, bool keepTop);

// On the store queue: the sick-mode callbacks, or the store's (with the periodic pass).
void registerEarlyPurgeableSpace();
void registerPurgeableSpace();

}  // namespace scrivd
