#include "daemons/kestord/KXInstallationLocks.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "libs/kestorinstall/KXLog.h"
#include "platform/dispatch/KeyedReaderWriterLocks.h"

namespace kestor {

namespace {

// A broken invariant ends the process naming the condition in this module's own terms.
constexpr platform::KeyedReaderWriterLocks::InvariantNames kInvariantNames{
    .owner = "installation_locks",
    .unlockFunction = "unlock_one_lock",
    .unlockAllFunction = "unlock_all_identifiers",
    .anyRecord = "gInstallationLocks.identifierToLockMap",
    .keyRecord = "lockPtr",
    .keyLocked = "lockPtr->lockState != 0",
    .noAllLockForWriter = "gInstallationLocks.allReaderWriterState == 0",
    .writersCounted = "gInstallationLocks.identifierWriterCount > 0",
    .noAllWriterForReader = "gInstallationLocks.allReaderWriterState >= 0",
    .readersCounted = "gInstallationLocks.identifierReaderCount > 0",
    .freedUnlocked = "0 == lockPtr->lockState",
    .allReadersCounted = "gInstallationLocks.allReaderWriterState > 0",
};

platform::KeyedReaderWriterLocks& gInstallationLocks() {
    static platform::KeyedReaderWriterLocks locks(kInvariantNames);
    return locks;
}

[[noreturn]] void unknownParameterType() {
    KX_LOG(kKXLogError, "Unknown parameter type!");
    std::abort();
}

// The lock key of an array element: a string is its identifier; anything else is locked as
// itself, under a key no identifier string takes.
std::string identifierLockKey(const common::Value& element) {
    if (const std::string* identifier = element.string()) return *identifier;
    return "\x1f" + element.description();
}

// Ascending by literal comparison, where an element that is not a string compares equal to
// any other. That is no strict weak order, so a stable insertion sort (well defined for any
// comparison) rather than std::sort.
bool identifierSortsBefore(const common::Value& a, const common::Value& b) {
    const std::string *x = a.string(), *y = b.string();
    return x && y && *x < *y;
}

// The lock keys of a string or an array, in locking order, each once.
std::vector<std::string> identifierList(const common::Value& identifiers) {
    if (const std::string* one = identifiers.string()) return {*one};
    const common::Array* many = identifiers.array();
    if (!many) unknownParameterType();
    std::vector<const common::Value*> sorted;
    for (const common::Value& element : *many) {
        auto at = sorted.end();
        while (at != sorted.begin() && identifierSortsBefore(element, **(at - 1))) --at;
        sorted.insert(at, &element);
    }
    std::vector<std::string> out;
    std::set<std::string> taken;
    for (const common::Value* element : sorted)
        if (std::string key = identifierLockKey(*element); taken.insert(key).second) out.push_back(std::move(key));
    return out;
}

void lockIdentifiers(const common::Value& identifiers, bool forWriting) {
    for (const std::string& identifier : identifierList(identifiers)) take_one_lock(identifier, forWriting);
}

void lockAll(bool forWriting) {
    const char* mode = forWriting ? "writing" : "reading";
    KX_LOG(kKXLogDebug, "Waiting to lock all identifiers for %s", mode);
    gInstallationLocks().lockAll(forWriting ? platform::KeyedReaderWriterLocks::Mode::Writing
                                            : platform::KeyedReaderWriterLocks::Mode::Reading);
    KX_LOG(kKXLogDebug, "Locked all identifiers for %s", mode);
}

}  // namespace

void take_one_lock(const std::string& identifier, bool forWriting) {
    KX_LOG(kKXLogDebug, "Waiting to lock %@ for %s", identifier, forWriting ? "writing" : "reading");
    gInstallationLocks().lock(identifier, forWriting ? platform::KeyedReaderWriterLocks::Mode::Writing
                                                     : platform::KeyedReaderWriterLocks::Mode::Reading);
    KX_LOG(kKXLogDebug, "Got lock on identifier %@", identifier);
}

void unlock_one_lock(const std::string& identifier) {
    const bool destroyed = gInstallationLocks().unlock(identifier);
    KX_LOG(kKXLogDebug, "Unlocked identifier %@", identifier);
    if (destroyed) KX_LOG(kKXLogDebug, "Destroying lock for identifier %@", identifier);
}

void lock_identifier_for_reading(const common::Value& identifiers) { lockIdentifiers(identifiers, false); }
void lock_identifier_for_writing(const common::Value& identifiers) { lockIdentifiers(identifiers, true); }

void unlock_identifier(const common::Value& identifiers) {
    const std::vector<std::string> list = identifierList(identifiers);
    for (auto it = list.rbegin(); it != list.rend(); ++it) unlock_one_lock(*it);
}

void lock_all_identifiers_for_reading() { lockAll(false); }
void lock_all_identifiers_for_writing() { lockAll(true); }

void unlock_all_identifiers() {
    gInstallationLocks().unlockAll();
    KX_LOG(kKXLogDebug, "Unlocked all identifiers");
}

int KXIdentifierLockState(const std::string& identifier) { return gInstallationLocks().stateOf(identifier); }
int KXAllIdentifiersLockState() { return gInstallationLocks().allState(); }

}  // namespace kestor
