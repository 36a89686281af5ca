/*
 * Grants locks by key and over all keys from counters guarded by one mutex. lock() first passes
 * the all-keys lock, then counts itself in the key totals, then waits for its own key; lockAll()
 * looks only at those totals and never at single records. The unlocks lower the counters and
 * signal the condition variables whose waiters could now proceed. Waiters recheck their condition
 * under the mutex, so a wake-up that comes too late for one just sends it back to waiting.
 */
#include "platform/dispatch/KeyedReaderWriterLocks.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/Queue.h"

namespace platform {

void KeyedReaderWriterLocks::broken(const char* function, const char* condition) const {
    std::fprintf(stderr, "%s: %s: assertion failed: %s\n", function, names_.owner, condition);
    std::abort();
}
// The last two arguments are member names of InvariantNames, pasted after names_, so the texts
// come from the owner's set.
#define LOCKS_REQUIRE(condition, function, name) \
    do {                                         \
        if (!(condition)) broken(names_.function, names_.name); \
    } while (0)

void KeyedReaderWriterLocks::lock(const std::string& key, Mode mode) {
    std::unique_lock guard(mutex_);
    // A key reader is held up only by an all-keys writer, a key writer by all-keys readers as
    // well. A thread that holds the all-keys lock for reading and asks for a key for writing would
    // wait for itself.
    if (allState_ == -1 || (mode == Mode::Writing && allState_ != 0)) {
        ScopedBlockingWait blocked;
        if (mode == Mode::Reading) keyReader_.wait(guard, [&] { return allState_ != -1; });
        else keyWriter_.wait(guard, [&] { return allState_ == 0; });
    }
    // Counted before the key itself is free, so a request still waiting for its key already keeps
    // out conflicting all-keys locks.
    ++(mode == Mode::Reading ? keyReaders_ : keyWriters_);
    anyKeyLocked_ = true;
    auto& slot = records_[key];
    if (!slot) slot = std::make_unique<Record>();
    // Waiters count too, which keeps the record and its condition variable alive while they sleep.
    // With two readers and a waiting writer, useCount is 3 and state is 2.
    ++slot->useCount;
    Record* record = slot.get();
    auto free = [&] { return mode == Mode::Writing ? record->state == 0 : record->state >= 0; };
    if (!free()) {
        ScopedBlockingWait blocked;
        record->changed.wait(guard, free);
    }
    if (mode == Mode::Writing) record->state = -1;
    else ++record->state;
}

bool KeyedReaderWriterLocks::unlock(const std::string& key) {
    std::lock_guard guard(mutex_);
    LOCKS_REQUIRE(anyKeyLocked_, unlockFunction, anyRecord);
    auto it = records_.find(key);
    LOCKS_REQUIRE(it != records_.end(), unlockFunction, keyRecord);
    Record& record = *it->second;
    LOCKS_REQUIRE(record.state != 0, unlockFunction, keyLocked);
    const bool writer = record.state == -1;
    if (writer) {
        record.state = 0;
        LOCKS_REQUIRE(allState_ == 0, unlockFunction, noAllLockForWriter);
        LOCKS_REQUIRE(keyWriters_ > 0, unlockFunction, writersCounted);
        --keyWriters_;
        // One is enough, since only one all-keys writer can get in. The check above has
        // established that no all-keys lock is held.
        if (keyReaders_ == 0 && keyWriters_ == 0) allWriter_.notify_one();
        if (keyWriters_ == 0 && allState_ != -1) allReader_.notify_all();
    } else {
        --record.state;
        LOCKS_REQUIRE(allState_ >= 0, unlockFunction, noAllWriterForReader);
        LOCKS_REQUIRE(keyReaders_ > 0, unlockFunction, readersCounted);
        --keyReaders_;
        // While all-keys readers remain, no writer could enter; the last unlockAll() signals it
        // instead.
        if (allState_ == 0 && keyReaders_ == 0 && keyWriters_ == 0) allWriter_.notify_one();
    }
    // Readers and writers of the key sleep on the same variable, so all are woken to recheck.
    if (record.state == 0) record.changed.notify_all();
    if (--record.useCount != 0) return false;
    LOCKS_REQUIRE(record.state == 0, unlockFunction, freedUnlocked);
    records_.erase(it);
    return true;
}

void KeyedReaderWriterLocks::lockAll(Mode mode) {
    std::unique_lock guard(mutex_);
    ScopedBlockingWait blocked;
    if (mode == Mode::Reading) {
        // Key writers that are still waiting for their key count here as well, so this waits for
        // them too.
        allReader_.wait(guard, [&] { return keyWriters_ == 0 && allState_ != -1; });
        ++allState_;
    } else {
        allWriter_.wait(guard, [&] { return keyReaders_ == 0 && keyWriters_ == 0 && allState_ == 0; });
        allState_ = -1;
    }
}

void KeyedReaderWriterLocks::unlockAll() {
    std::lock_guard guard(mutex_);
    if (allState_ == -1) {
        allState_ = 0;
        // The writer and the readers woken here compete for the mutex. If readers win, the writer
        // sleeps again until the last holder signals it.
        allWriter_.notify_one();
        allReader_.notify_all();
        keyWriter_.notify_all();
        keyReader_.notify_all();
        return;
    }
    LOCKS_REQUIRE(allState_ > 0, unlockAllFunction, allReadersCounted);
    if (--allState_ == 0) {
        // All-keys readers need no signal here: other all-keys readers never kept them out.
        keyWriter_.notify_all();
        if (keyReaders_ == 0 && keyWriters_ == 0) allWriter_.notify_one();
    }
}

// A missing record reads as 0, the same as a free key.
int KeyedReaderWriterLocks::stateOf(const std::string& key) {
    std::lock_guard guard(mutex_);
    auto it = records_.find(key);
    return it == records_.end() ? 0 : it->second->state;
}

int KeyedReaderWriterLocks::allState() {
    std::lock_guard guard(mutex_);
    return allState_;
}

#undef LOCKS_REQUIRE

}  // namespace platform
