#pragma once
// What the payload handlers' tests share: payload and profile dictionaries, the handler of a
// profile of one payload (in process), and a booted device with a client that installs and
// removes profiles silently (end to end).

#include <memory>
#include <optional>
#include <string>

#include "common/plist/PropertyList.h"
#include "daemons/tavrind/tavrind/TGProfileHandler.h"
#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/accounts/AccountStore.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfilePaths.h"

namespace tavrind::testing {

// A payload of `type` with its envelope: identifier "com.example.payload.<uuid>" and, when
// `named` and `content` names none, the display name "Payload <uuid>".
inline common::Dictionary payloadDictionary(std::string_view type, const std::string& uuid, common::Dictionary content, bool named = true) {
    content["PayloadType"] = Value(std::string(type));
    content["PayloadIdentifier"] = Value("com.example.payload." + uuid);
    content["PayloadUUID"] = Value(uuid);
    if (named && !content.count("PayloadDisplayName")) content["PayloadDisplayName"] = Value("Payload " + uuid);
    content["PayloadVersion"] = Value::int64(1);
    return content;
}

inline common::Dictionary profileDictionary(const std::string& identifier, common::Array payloads) {
    return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", identifier}, {"PayloadUUID", identifier + "-UUID"},
            {"PayloadDisplayName", "Test " + identifier}, {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(std::move(payloads))}};
}

// The handler of profile `profileIdentifier` holding one payload (without a display name),
// installed with `installOptions`.
inline std::shared_ptr<TGProfileHandler> profileHandlerWithPayload(std::string_view type, common::Dictionary content, const std::string& uuid,
                                                                  const std::string& profileIdentifier = "com.example.profile",
                                                                  common::Dictionary installOptions = {}) {
    auto bytes = common::plist::writeBinary(Value(profileDictionary(profileIdentifier, {Value(payloadDictionary(type, uuid, std::move(content), false))})));
    auto profile = bytes ? profiles::Profile::profileWithData(*bytes) : common::Result<profiles::Profile>(common::Unexpected(bytes.error()));
    EXPECT_TRUE(profile);
    if (profile) profile->setInstallOptions(std::move(installOptions));
    auto handler = profile ? TGProfileHandler::createHandler(*profile) : nullptr;
    EXPECT_TRUE(handler);
    return handler;
}

class TavrindPayloadDeviceTest : public TavrindDeviceTest {
protected:
    // Boots the device (with `beforeLaunch`) and starts the daemon for an installing client that
    // may also read what `readable` names; a managing client (the master entitlement) may also
    // give the device-management options.
    void bootWithInstaller(common::Array readable = {}, const std::function<void()>& beforeLaunch = {}, bool managing = false) {
        boot(beforeLaunch);
        common::Dictionary entitlements{{std::string(profiles::kConfigurationProfilesEntitlement),
                                         Value(common::Array{Value("SilentNonUIInstallation"), Value("Removal"), Value("Inspection")})}};
        if (!readable.empty()) entitlements[std::string(profiles::kGetEntitlement)] = Value(std::move(readable));
        if (managing) entitlements[std::string(profiles::kMasterEntitlement)] = Value(true);
        client_ = probe("tavrin-payload-installer", std::move(entitlements), std::string("com.example.installer"));
        startDaemon(client_);
    }
    // The reply to installing a profile of these payloads.
    Value installProfile(const std::string& identifier, common::Array payloads, common::Dictionary options = {}) {
        auto bytes = common::plist::write(Value(profileDictionary(identifier, std::move(payloads))), common::plist::Format::Xml);
        EXPECT_TRUE(bytes);
        return reply(client_, {profiles::kInstallProfileData, {dataArgument(bytes ? *bytes : common::Bytes{}), Value(false), Value(std::move(options))}});
    }
    static Value installed(const std::string& identifier) { return Value(common::Array{Value(identifier), Value()}); }
    void removeProfile(const std::string& identifier) { reply(client_, {profiles::kRemoveProfile, {Value(identifier), Value::int64(1)}}); }
    // The codes of an installation reply's error and its causes, outermost first.
    static std::vector<std::int64_t> errorChain(const Value& reply) {
        std::vector<std::int64_t> codes;
        for (auto e = errorOf(profiles::kInstallProfileData, reply); e; e = e->underlying()) codes.push_back(e->code());
        return codes;
    }
    std::filesystem::path stubFile(const std::string& identifier) const {
        return device_->host(std::string(profiles::kSystemProfileStorageDirectory) + "/" + profiles::hashedFilenameWithExtension(identifier, "stub"));
    }
    std::optional<profiles::Profile> installedStub(const std::string& identifier) const {
        auto bytes = common::fs::readFile(stubFile(identifier));
        auto profile = bytes ? profiles::Profile::profileWithData(*bytes) : common::Result<profiles::Profile>(common::Unexpected(bytes.error()));
        return profile ? std::optional(*profile) : std::nullopt;
    }
    // An installation's user interface, and the call that installs a profile through it.
    std::string userInterface() {
        return probe("tavrin-ui", {{std::string(profiles::kConfigurationProfilesEntitlement), Value(common::Array{Value("CustomUIInstallation")})}},
                     std::string("com.example.ui"));
    }
    Call interactiveInstall(const common::Dictionary& profile) {
        auto bytes = common::plist::write(Value(profile), common::plist::Format::Xml);
        return {profiles::kInstallProfileData, {dataArgument(bytes ? *bytes : common::Bytes{}), Value(true), Value(common::Dictionary{})}};
    }
    // The interface's answers: going on past the warnings; one prompt's answer, for a preflight or
    // the final one.
    static Value goesOnPastWarnings() { return Value(common::Array{Value(common::Array{Value(true), Value()})}); }
    static Value promptAnswer(std::string_view key, const char* answer, bool preflight) {
        const common::Array answers{Value(common::Dictionary{{std::string(profiles::kIDUUIDKey), std::string(key)}, {std::string(profiles::kIDResponseKey), answer}})};
        return Value(common::Array{preflight ? Value(answers) : Value(common::Array{Value(answers)}), Value(preflight), Value(0), Value()});
    }
    // The arguments of the daemon's calls of `selector` on the interface, among a run's lines.
    static std::vector<Value> uiCalls(const std::vector<Value>& lines, std::string_view selector) {
        std::vector<Value> calls;
        for (const Value& line : lines)
            if (line.find("UICall") && *line.find("UICall") == Value(std::string(selector))) calls.push_back(*line.find("Arguments"));
        return calls;
    }
    // The accounts in the device's account store, and those of `type`.
    std::vector<platform::accounts::Account> storedAccounts() const {
        auto store = common::plist::readFile(device_->host(platform::accounts::kStoreFile));
        std::vector<platform::accounts::Account> out;
        if (const Value* list = store ? store->find("Accounts") : nullptr; list && list->array())
            for (const Value& record : *list->array())
                if (auto account = platform::accounts::Account::fromValue(record)) out.push_back(std::move(*account));
        return out;
    }
    std::vector<platform::accounts::Account> storedAccounts(std::string_view type) const {
        auto out = storedAccounts();
        std::erase_if(out, [&](const platform::accounts::Account& account) { return account.accountType != type; });
        return out;
    }
    std::string text(const std::filesystem::path& host) const {
        auto bytes = common::fs::readFile(host);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    std::string client_;
};

}  // namespace tavrind::testing
