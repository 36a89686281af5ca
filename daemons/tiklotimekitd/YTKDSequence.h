#pragma once
// Sequence identifiers of collection and complication stores: unsigned 32-bit counters that
// wrap, ordered by serial arithmetic, each kept in a sequence file of decimal digits.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace common::fs {
class Directory;
}

namespace tiklotimekitd {

using SeqId = std::uint32_t;

// Whether `a` is older than (precedes) `b`: with d the distance of the two, a < b when
// d < 0x7FFFFFFF, else a > b (the counter wrapped). Equal values are never older.
bool isOlder(SeqId a, SeqId b);
inline SeqId nextSeqId(SeqId s) { return s + 1; }

// Text of a sequence file: leading white space and a sign allowed, digits up to the first other
// character, read as unsigned 64 bits and kept modulo 2^32, so counters at or past 2^31 survive;
// no digits reads as 0.
SeqId parseSequenceText(std::string_view text);
std::string sequenceText(SeqId s);
// A missing or unreadable file reads as 0.
SeqId readSequenceFile(const common::fs::Directory& directory, std::string_view relative);
void writeSequenceFile(const common::fs::Directory& directory, std::string_view relative, SeqId s);

// Sequence identifiers that come after `from`, oldest first: by their distance from it, a
// strict order even across the wrap.
void sortAfter(std::vector<SeqId>& seqIds, SeqId from);

// Drops the journal entries at or before `through` (those `through` does not precede); true
// when any went.
template <class Key>
bool dropEntriesThrough(std::map<Key, SeqId>& journal, SeqId through) {
    bool dropped = false;
    for (auto it = journal.begin(); it != journal.end();) {
        if (!isOlder(through, it->second)) {
            it = journal.erase(it);
            dropped = true;
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace tiklotimekitd
