#pragma once
// Special-book compaction: the closed trace files of "Special" keep only the records whose
// time-to-live has not run out; a file with nothing left is deleted, one that shrinks by more
// than a third (and holds 128 KiB or more) is rewritten with new catalogs and chunk sets.

#include <array>
#include <cstdint>

#include "daemons/scrivd/Expiry.h"

namespace scrivd {

struct Book;

// The bytes saved; from the periodic pass.
std::uint64_t bookCompact(Book& special, const std::array<ThresholdTable, 5>& tables);

}  // namespace scrivd
