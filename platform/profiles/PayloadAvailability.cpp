// The payload tables of ephemeral multi-user mode. Every payload handler of this device works in
// a shared session as in a single user's (the account handlers give a shared device's accounts a
// stable identity of their own), so none of the tables holds a type today.
#include "platform/profiles/Profile.h"

namespace platform::profiles {

namespace {

std::optional<EphemeralMultiUserTables>& tablesForTesting() {
    static std::optional<EphemeralMultiUserTables> tables;
    return tables;
}

}  // namespace

std::span<const std::string_view> Payload::unavailablePayloadsInEphemeralMultiUser() {
    if (tablesForTesting()) return tablesForTesting()->any;
    return {};
}

std::span<const std::string_view> Payload::unavailableUserPayloadsInEphemeralMultiUser() {
    if (tablesForTesting()) return tablesForTesting()->user;
    return {};
}

std::span<const std::string_view> Payload::unavailableSystemPayloadsInEphemeralMultiUser() {
    if (tablesForTesting()) return tablesForTesting()->system;
    return {};
}

void setEphemeralMultiUserTablesForTesting(std::optional<EphemeralMultiUserTables> tables) { tablesForTesting() = std::move(tables); }

}  // namespace platform::profiles
