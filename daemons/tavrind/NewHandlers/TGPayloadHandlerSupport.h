#pragma once
// What the payload handlers share beyond the base: typed reads of a payload's entries, the
// installation error that carries a payload's own error, and the profile a handler works for.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileErrors.h"

namespace tavrind {

class TGNewPayloadHandler;

// The payload entry under which a handler keeps the UUID of the credential it stored.
inline constexpr std::string_view kCredentialUUIDKey = "TGCredentialUUID";
// The stored payload's entry naming what the handler installed elsewhere (an account's managed
// tag, a configuration's identifier), for the handler that later removes it.
inline constexpr std::string_view kPersistentResourceIDKey = "TGPersistentResourceID";
// A switch as the network stores write it: 1 or 0.
inline common::Value flag(bool on) { return common::Value::int64(on ? 1 : 0); }

namespace payload {

const common::Value* entry(const platform::profiles::Payload& payload, std::string_view key);
std::optional<std::string> string(const platform::profiles::Payload& payload, std::string_view key);
std::optional<bool> boolean(const platform::profiles::Payload& payload, std::string_view key);
std::optional<std::int64_t> integer(const platform::profiles::Payload& payload, std::string_view key);
const common::Dictionary* dictionary(const platform::profiles::Payload& payload, std::string_view key);
const common::Array* array(const platform::profiles::Payload& payload, std::string_view key);
const common::Bytes* data(const platform::profiles::Payload& payload, std::string_view key);
// The payload's own entries: every key but the "Payload..." keys of its envelope.
common::Dictionary ownEntries(const platform::profiles::Payload& payload);

}  // namespace payload

// An error the handler made itself, marked as the primary cause of the failure.
common::Error primaryError(common::Error error);
// 4001 of the installation domain, naming the payload, over `underlying`.
common::Error payloadFailedError(const platform::profiles::Payload& payload, const common::Error& underlying);
// A handler's error built from its domain, code and localisation key (fatal unless given).
common::Error handlerError(std::string_view domain, std::int64_t code, std::string_view key, common::Array arguments = {},
                           platform::profiles::ErrorType type = platform::profiles::ErrorType::Fatal);

// How long a handler waits for an account-store call or an account validation.
inline constexpr auto kAccountStoreWait = std::chrono::seconds(60);
// Runs one call with a completion on the global queue and waits for its result; Timeout once
// `wait` has passed (a later completion is then dropped). For void, bool and policy-preflight results.
template <class T>
common::Result<T> waitForCompletion(const std::function<void(common::Completion<T>)>& call, std::chrono::seconds wait = kAccountStoreWait);

// Whether the handler's profile is set aside (its removal then leaves what the set aside took).
bool profileIsSetAside(const TGNewPayloadHandler& handler);
// Whether the handler's profile is installed for the system (true when it has no profile).
bool profileIsInstalledForSystem(const TGNewPayloadHandler& handler);
// The owning profile's identifier; empty without one.
std::string profileIdentifier(const TGNewPayloadHandler& handler);

}  // namespace tavrind
