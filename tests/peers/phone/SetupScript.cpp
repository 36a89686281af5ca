/*
 * Turns setup commands into dictionaries tagged with a "Type", encodes them as binary property
 * lists and sends them as plain data through the peer. Reports come back the same way: awaitReport
 * decodes the peer's recorded messages until one has the wanted type.
 */
#include "tests/peers/phone/SetupScript.h"

#include "common/plist/PropertyList.h"

namespace peers::phone {

namespace {

// "Type" is set last, so it replaces an entry of that name in `fields`.
common::Dictionary typed(const char* type, common::Dictionary fields = {}) {
    fields["Type"] = std::string(type);
    return fields;
}

}  // namespace

// The identifier sendData returns is dropped, so callers learn only whether the send was accepted,
// not its outcome.
common::Result<void> SetupScript::send(common::Dictionary message) {
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(common::Value(std::move(message))));
    TRY(peer_->sendData(std::move(bytes)));
    return {};
}

common::Result<void> SetupScript::push(std::uint64_t controllerType, double fireTime) {
    return send(typed("push", {{"ControllerType", common::Value::uint64(controllerType)}, {"FireTime", fireTime}}));
}

common::Result<void> SetupScript::pop(std::uint64_t controllerType, double fireTime) {
    return send(typed("pop", {{"ControllerType", common::Value::uint64(controllerType)}, {"FireTime", fireTime}}));
}

common::Result<void> SetupScript::lockedOn() { return send(typed("lockedOn")); }
common::Result<void> SetupScript::crownRight(bool right) { return send(typed("crownRight", {{"Right", right}})); }
common::Result<void> SetupScript::syncProgress(double progress, std::int64_t state) {
    return send(typed("syncProgress", {{"Progress", progress}, {"State", state}}));
}
common::Result<void> SetupScript::prepareInitialSync() { return send(typed("prepareInitialSync")); }
common::Result<void> SetupScript::prepareForcedSU() { return send(typed("prepareForcedSU")); }
common::Result<void> SetupScript::localePreferences(common::Dictionary preferences) {
    return send(typed("localePrefs", {{"Preferences", common::Value(std::move(preferences))}}));
}
common::Result<void> SetupScript::remoteAvailable() { return send(typed("remoteAvailable")); }
common::Result<void> SetupScript::ping() { return send(typed("ping")); }

std::optional<common::Dictionary> SetupScript::awaitReport(const std::string& type, std::chrono::milliseconds wait) {
    auto message = peer_->awaitMessage(
        [&type](const IncomingMessage& m) {
            auto decoded = common::plist::read(m.data);
            return decoded && decoded->stringAt("Type") && *decoded->stringAt("Type") == type;
        },
        wait);
    if (!message) return std::nullopt;
    // The matcher's decoded value is gone by now, so the bytes are decoded a second time. The
    // message has already left the recorder.
    auto decoded = common::plist::read(message->data);
    if (!decoded || !decoded->dictionary()) return std::nullopt;
    return *decoded->dictionary();
}

}  // namespace peers::phone
