#include "daemons/holletd/HLTLocks.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "common/value/Value.h"
#include "libs/holletcontainer/HLTLog.h"
#include "platform/dispatch/KeyedReaderWriterLocks.h"

namespace hollet {

namespace {

platform::KeyedReaderWriterLocks& locks() {
    static platform::KeyedReaderWriterLocks* const l = new platform::KeyedReaderWriterLocks();  // for the process
    return *l;
}

using Mode = platform::KeyedReaderWriterLocks::Mode;

void takeOneLock(const std::string& identifier, bool writer) {
    HLT_LOG(kLogDebug, "Waiting to lock %@ for %s", identifier, writer ? "writing" : "reading");
    locks().lock(identifier, writer ? Mode::Writing : Mode::Reading);
    HLT_LOG(kLogDebug, "Got lock on identifier %@", identifier);
}

void unlockOneLock(const std::string& identifier) {
    const bool destroyed = locks().unlock(identifier);
    HLT_LOG(kLogDebug, "Unlocked identifier %@", identifier);
    if (destroyed) HLT_LOG(kLogDebug, "Destroying lock for identifier %@", identifier);
}

// Each identifier once, ascending for locking, descending for unlocking.
std::vector<std::string> ordered(std::vector<std::string> identifiers, bool ascending) {
    std::sort(identifiers.begin(), identifiers.end());
    identifiers.erase(std::unique(identifiers.begin(), identifiers.end()), identifiers.end());
    if (!ascending) std::reverse(identifiers.begin(), identifiers.end());
    return identifiers;
}

}  // namespace

void lockIdentifiers(std::vector<std::string> identifiers, bool writer) {
    for (const std::string& id : ordered(std::move(identifiers), true)) takeOneLock(id, writer);
}

void unlockIdentifiers(std::vector<std::string> identifiers) {
    for (const std::string& id : ordered(std::move(identifiers), false)) unlockOneLock(id);
}

void lockAllIdentifiers(bool writer) {
    HLT_LOG(kLogDebug, "Waiting to lock all identifiers for %s", writer ? "writing" : "reading");
    locks().lockAll(writer ? Mode::Writing : Mode::Reading);
    HLT_LOG(kLogDebug, "Locked all identifiers for %s", writer ? "writing" : "reading");
}

void unlockAllIdentifiers() {
    locks().unlockAll();
    HLT_LOG(kLogDebug, "Unlocked all identifiers");
}

// ---- HLTTestLocks -----------------------------------------------------------------------

HLTTestLocks& HLTTestLocks::sharedInstance() {
    static HLTTestLocks* const instance = new HLTTestLocks();  // for the process
    return *instance;
}

HLTTestLocks::HLTTestLocks() : stateQueue_(platform::Queue::serial("com.tamsor.holletd.HLTTestLocks.stateQueue")) {
    for (std::size_t lock = 2; lock < 6; ++lock) {
        lockQueues_[lock] = platform::Queue::concurrent("com.tamsor.holletd.HLTTestLocks.lockQueue");
        semaphores_[lock] = std::make_unique<platform::Semaphore>(0);
    }
}

void HLTTestLocks::updateCount(std::uint64_t lock, std::int64_t change) {
    if (change == 0) return;
    const std::int64_t old = counts_[lock];
    const std::int64_t now = old + change;
    if (now < 0) {
        HLT_LOG(kLogError, "Unbalanced update to test lock: %llu by: %ld from: %ld", static_cast<unsigned long long>(lock),
                static_cast<long>(change), static_cast<long>(old));
        std::abort();
    }
    if (old == 0 && now != 0) {
        if (lock == 0 || lock == 1) {
            lockAllIdentifiers(lock == 1);
        } else {
            platform::Semaphore* semaphore = semaphores_[lock].get();
            lockQueues_[lock].barrierAsync([lock, semaphore] {
                HLT_LOG(kLogNotice, "Blocking waiters for lock: %llu", static_cast<unsigned long long>(lock));
                semaphore->wait();
                HLT_LOG(kLogNotice, "Unblocking waiters for lock: %llu", static_cast<unsigned long long>(lock));
            });
        }
    } else if (now == 0 && old != 0) {
        if (lock == 0 || lock == 1) unlockAllIdentifiers();
        else semaphores_[lock]->signal();
    }
    counts_[lock] = now;
}

void HLTTestLocks::acquireLock(std::uint64_t lock) {
    stateQueue_.sync([&] {
        updateCount(lock, 1);
        HLT_LOG(kLogNotice, "Acquired test lock: %llu; count: %ld", static_cast<unsigned long long>(lock),
                static_cast<long>(counts_[lock]));
    });
}

void HLTTestLocks::releaseLock(std::uint64_t lock) {
    stateQueue_.sync([&] {
        updateCount(lock, -1);
        HLT_LOG(kLogNotice, "Released test lock: %llu; count: %ld", static_cast<unsigned long long>(lock),
                static_cast<long>(counts_[lock]));
    });
}

void HLTTestLocks::releaseAllLocks() {
    stateQueue_.sync([&] {
        for (std::uint64_t lock = 0; lock < 6; ++lock) updateCount(lock, -counts_[lock]);
        HLT_LOG(kLogNotice, "Released all test locks.");
    });
}

void HLTTestLocks::waitOnLock(std::uint64_t lock) {
    if (!enabled_.load() || lock < 2 || lock > 5) return;
    const std::string wait = common::Uuid::random().string();
    HLT_LOG(kLogNotice, "[%s] Waiting on lock: %llu", wait, static_cast<unsigned long long>(lock));
    lockQueues_[lock].sync([&] {
        HLT_LOG(kLogNotice, "[%s] No longer waiting on lock: %llu", wait, static_cast<unsigned long long>(lock));
    });
}

void HLTTestLocks::setEnabled(bool enabled) {
    if (enabled != enabled_.load()) {
        if (enabled) {
            HLT_LOG(kLogNotice, "Enabled test locks feature.");
        } else {
            releaseAllLocks();
            HLT_LOG(kLogNotice, "Disabled test locks feature.");
        }
    }
    enabled_.store(enabled);
}

bool HLTTestLocks::enabled() const { return enabled_.load(); }

std::int64_t HLTTestLocks::countForTesting(std::uint64_t lock) {
    return stateQueue_.syncValue([&] { return counts_[lock]; });
}

}  // namespace hollet
