#pragma once
// Per-identifier reader/writer locks of the daemon: installs, uninstalls and safe-harbor
// changes lock an app's identifiers for writing, lookups for reading; the file-system scan and
// the safe-harbor listing lock all identifiers at once. An identifier write lock waits for any
// all-identifiers lock, a read lock only for the all-identifiers write lock; the all-identifiers
// read lock waits while an identifier writer holds or waits, the write lock until nothing is
// held or waited for. Not re-entrant, no time-out: callers never nest these requests.
//
// `identifiers` is one identifier string or an array of them: an array is taken in ascending
// order and released in descending order, each identifier once, so overlapping sets cannot
// deadlock. Any other value ends the process after "Unknown parameter type!".

#include <string>

#include "common/value/Value.h"

namespace kestor {

void lock_identifier_for_reading(const common::Value& identifiers);
void lock_identifier_for_writing(const common::Value& identifiers);
void unlock_identifier(const common::Value& identifiers);
void lock_all_identifiers_for_reading();
void lock_all_identifiers_for_writing();
void unlock_all_identifiers();

void take_one_lock(const std::string& identifier, bool forWriting);
void unlock_one_lock(const std::string& identifier);

// For tests: an identifier's holders (0 none, -1 a writer, n readers) and the all-identifiers
// state (0 none, -1 a writer, n readers).
int KXIdentifierLockState(const std::string& identifier);
int KXAllIdentifiersLockState();

}  // namespace kestor
