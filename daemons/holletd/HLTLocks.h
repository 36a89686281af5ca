#pragma once
// The container manager's locks (platform/dispatch/KeyedReaderWriterLocks.h): one per
// identifier (callers key them by a container's UUID string) and one over all identifiers.
// Several identifiers are taken in ascending order and released in descending order, each once,
// so no two callers deadlock. The guards release on every way out.
//
// HLTTestLocks: numbered locks a testing client (command 31) holds: 0 holds the all-identifiers
// lock for reading, 1 for writing; 2 to 5 block whoever waits on them (the disk-usage operation
// waits on 2) while the feature is enabled.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"

namespace hollet {

void lockIdentifiers(std::vector<std::string> identifiers, bool writer);
void unlockIdentifiers(std::vector<std::string> identifiers);
void lockAllIdentifiers(bool writer);
void unlockAllIdentifiers();

class IdentifierLock {
public:
    IdentifierLock(std::string identifier, bool writer) : identifier_(std::move(identifier)) {
        lockIdentifiers({identifier_}, writer);
    }
    ~IdentifierLock() { unlockIdentifiers({identifier_}); }
    IdentifierLock(const IdentifierLock&) = delete;
    IdentifierLock& operator=(const IdentifierLock&) = delete;

private:
    std::string identifier_;
};

// Takes the all-identifiers lock when `take` is set.
class AllIdentifiersLock {
public:
    AllIdentifiersLock(bool writer, bool take = true) : held_(take) {
        if (held_) lockAllIdentifiers(writer);
    }
    ~AllIdentifiersLock() { release(); }
    void release() {
        if (held_) unlockAllIdentifiers();
        held_ = false;
    }
    AllIdentifiersLock(const AllIdentifiersLock&) = delete;
    AllIdentifiersLock& operator=(const AllIdentifiersLock&) = delete;

private:
    bool held_;
};

class HLTTestLocks {
public:
    static HLTTestLocks& sharedInstance();

    void acquireLock(std::uint64_t lock);
    void releaseLock(std::uint64_t lock);
    void releaseAllLocks();
    // Returns at once unless enabled (locks 2 to 5 only).
    void waitOnLock(std::uint64_t lock);
    void setEnabled(bool enabled);
    bool enabled() const;
    std::int64_t countForTesting(std::uint64_t lock);

private:
    HLTTestLocks();
    void updateCount(std::uint64_t lock, std::int64_t change);

    platform::Queue stateQueue_;
    std::array<std::int64_t, 6> counts_{};
    std::array<platform::Queue, 6> lockQueues_;
    std::array<std::unique_ptr<platform::Semaphore>, 6> semaphores_;
    std::atomic<bool> enabled_{false};
};

}  // namespace hollet
