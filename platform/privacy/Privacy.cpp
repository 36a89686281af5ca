/*
 * Keeps one boolean per service name in a shared file, which setAccess() writes and preflight()
 * turns into a three-way answer.
 */
#include "platform/privacy/Privacy.h"

#include "platform/sharedstate/SharedStateFile.h"

namespace platform::privacy {

namespace {

const sharedstate::SharedStateFile& consentFile() {
    static const sharedstate::SharedStateFile file("privacy", "consent.plist");
    return file;
}

}  // namespace

Preflight preflight(std::string_view service) {
    auto state = consentFile().read();
    if (!state) return Preflight::Unknown;
    auto answer = state->find(std::string(service));
    // An entry that is not a boolean counts as never asked, so Denied is returned only for a
    // stored false.
    if (answer == state->end() || !answer->second.asBool()) return Preflight::Unknown;
    return *answer->second.asBool() ? Preflight::Granted : Preflight::Denied;
}

common::Result<void> setAccess(std::string_view service, bool granted) {
    return consentFile().update([&](common::Dictionary& state) -> common::Result<void> {
        state[std::string(service)] = common::Value(granted);
        return {};
    });
}

}  // namespace platform::privacy
