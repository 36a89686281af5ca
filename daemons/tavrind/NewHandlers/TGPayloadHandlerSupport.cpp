#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"

namespace tavrind {

namespace profiles = platform::profiles;

namespace payload {

const common::Value* entry(const profiles::Payload& payload, std::string_view key) {
    auto it = payload.content.find(key);
    return it == payload.content.end() ? nullptr : &it->second;
}

std::optional<std::string> string(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    if (!v || !v->string()) return std::nullopt;
    return *v->string();
}

std::optional<bool> boolean(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->asBool() : std::nullopt;
}

std::optional<std::int64_t> integer(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    if (!v) return std::nullopt;
    if (auto i = v->asInt64()) return i;
    return std::nullopt;
}

const common::Dictionary* dictionary(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->dictionary() : nullptr;
}

const common::Array* array(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->array() : nullptr;
}

const common::Bytes* data(const profiles::Payload& payload, std::string_view key) {
    const common::Value* v = entry(payload, key);
    return v ? v->data() : nullptr;
}

common::Dictionary ownEntries(const profiles::Payload& payload) { return profiles::restrictionsOfPayload(payload); }

}  // namespace payload

common::Error primaryError(common::Error error) {
    error.details()["TGErrorIsPrimary"] = common::Value(true);
    return error;
}

common::Error payloadFailedError(const profiles::Payload& payload, const common::Error& underlying) {
    common::Error error = profiles::installationError(4001, "ERROR_PAYLOAD_FAILED_P_ID", {common::Value(payload.friendlyName)});
    error.setUnderlying(underlying);
    return error;
}

common::Error handlerError(std::string_view domain, std::int64_t code, std::string_view key, common::Array arguments, profiles::ErrorType type) {
    return profiles::errorWithDomain(domain, code, key, std::move(arguments), type);
}

bool profileIsSetAside(const TGNewPayloadHandler& handler) {
    auto owner = handler.profileHandler();
    return owner && owner->isSetAside();
}

bool profileIsInstalledForSystem(const TGNewPayloadHandler& handler) {
    auto owner = handler.profileHandler();
    return !owner || owner->profile().isInstalledForSystem();
}

std::string profileIdentifier(const TGNewPayloadHandler& handler) {
    auto owner = handler.profileHandler();
    return owner ? owner->profile().identifier() : std::string();
}

}  // namespace tavrind
