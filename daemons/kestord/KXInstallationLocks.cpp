#include "daemons/kestord/KXInstallationLocks.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "libs/kestorinstall/KXLog.h"
#include "platform/dispatch/KeyedReaderWriterLocks.h"

namespace kestor {

namespace {

platform::KeyedReaderWriterLocks& gInstallationLocks() {
    static platform::KeyedReaderWriterLocks locks;
    return locks;
}

[[noreturn]] void unknownParameterType() {
    KX_LOG(kKXLogError, "Unknown parameter type!");
    std::abort();
}

// The identifiers of a string or an array of strings, sorted and each once.
std::vector<std::string> identifierList(const common::Value& identifiers) {
    if (const std::string* one = identifiers.string()) return {*one};
    const common::Array* many = identifiers.array();
    if (!many) unknownParameterType();
    std::vector<std::string> out;
    for (const common::Value& element : *many) {
        if (!element.string()) unknownParameterType();
        out.push_back(*element.string());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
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
