#include "daemons/AnalyticsTaskingAgent/AnalyticsTaskingAgent.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/core/Time.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "common/prefs/Preferences.h"
#include "platform/device/Device.h"
#include "platform/ipc/Message.h"
#include "platform/launch/Launch.h"
#include "platform/migration/PivrantorClient.h"
#include "platform/security/Digest.h"
#include "platform/telemetry/AnalyticsTaskingClient.h"
#include "platform/threadidentity/ThreadIdentity.h"

namespace taskingagent {
namespace {

const common::Log kLog{"com.tamsor.deverideduz", "AnalyticsTaskingAgent"};
namespace tel = platform::telemetry;

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char pair[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

// The preferences of the user the thread now works as: root's and mobile's where every
// process finds them, any other user's under the home the device's passwd gives it.
std::optional<common::prefs::Preferences> preferencesOf(const std::string& domain, uid_t uid) {
    auto opened = [&]() -> common::Result<common::prefs::Preferences> {
        if (uid == 0) return common::prefs::Preferences::forDomain(domain, common::prefs::User::Root);
        auto account = common::fs::userWithId(uid);
        if (!account) return common::fail(common::PlatformError::NotFound, "no such user");
        if (account->name == "mobile") return common::prefs::Preferences::forDomain(domain, common::prefs::User::Mobile);
        return common::prefs::Preferences::forDomainInContainer(domain, account->home);
    }();
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

// Runs `work` as `uid` (with its group, or its own number as the group when the passwd has no
// entry); false when the switch cannot be made. A switch back that fails ends the process:
// nothing may run as another user by mistake.
bool asUser(uid_t uid, const std::function<bool()>& work) {
    auto account = common::fs::userWithId(uid);
    if (!platform::threadidentity::assume(uid, account ? account->gid : static_cast<gid_t>(uid))) {
        kLog.log("Failed to set euid to %d", static_cast<int>(uid));
        return false;
    }
    const bool result = work();
    if (!platform::threadidentity::restore()) {
        kLog.fault("Failed to switch the effective user back from %d", static_cast<int>(uid));
        std::abort();
    }
    return result;
}

}  // namespace

AnalyticsTaskingAgent& AnalyticsTaskingAgent::shared() {
    static AnalyticsTaskingAgent* agent = new AnalyticsTaskingAgent();
    return *agent;
}

bool AnalyticsTaskingAgent::serve() {
    kLog.log("Starting AnalyticsTaskingAgent");
    auto listener = platform::launch::takeListener(tel::kAnalyticsTaskingService);
    if (!listener) {
        kLog.error("Could not serve %@: %@", std::string(tel::kAnalyticsTaskingService), listener.error());
        return false;
    }
    listener_ = std::move(*listener);
    listener_.setConnectionHandler(serialQueue_, [this](platform::ipc::Connection connection) {
        connection.setTargetQueue(serialQueue_);
        connection.setEventHandler([this](common::Result<platform::ipc::Message> event) {
            if (event) handle(*event);
        });
        connection.activate();
    });
    listener_.activate();
    return true;
}

void AnalyticsTaskingAgent::handle(const platform::ipc::Message& message) {
    const common::Value& body = message.body();
    const std::string* operation = body.stringAt(tel::kTaskingOperationKey);
    if (!operation) return;
    const common::Value* granted = message.peer().entitlements().value(tel::kAnalyticsTaskingAccessEntitlement);
    const bool entitled = granted && granted->asBool().value_or(false) && granted->isBool();
    if (!entitled) kLog.log("The connection doesn't have the right entitlement. Sending back error response.");
    const std::string domain = body.stringAt("Domain") ? *body.stringAt("Domain") : "";
    const std::string key = body.stringAt("Preference") ? *body.stringAt("Preference") : "";
    const uid_t uid = static_cast<uid_t>(body.uint64At("UID").value_or(0));
    common::Dictionary answer;
    if (*operation == tel::kTaskingSetPreference) {
        const common::Value* value = body.find("Value");
        answer["Result"] = setPreference(domain, key, value ? std::optional<common::Value>(*value) : std::nullopt, uid, entitled);
    } else if (*operation == tel::kTaskingDeletePreference) {
        answer["Result"] = deletePreference(domain, key, uid, entitled);
    } else if (*operation == tel::kTaskingCrashReporterKey) {
        answer["Key"] = reporterKey(kAnalyticsReporterKey, entitled);
    } else if (*operation == tel::kTaskingTlmKey) {
        answer["Key"] = reporterKey(kTlmReporterKey, entitled);
    } else {
        return;
    }
    if (auto reply = message.createReply()) {
        reply->body() = common::Value(std::move(answer));
        std::move(*reply).send();
    }
}

bool AnalyticsTaskingAgent::whitelisted(const std::string& domain) const {
    return std::find(whitelist_.begin(), whitelist_.end(), domain) != whitelist_.end();
}

bool AnalyticsTaskingAgent::setPreference(const std::string& domain, const std::string& key, const std::optional<common::Value>& value,
                                          uid_t uid, bool entitled) {
    if (!value || !entitled) {
        kLog.log("Missing value in setPref request. Skipping.");
        return false;
    }
    if (!whitelisted(domain)) {
        kLog.log("Domain '%@' is not whitelisted, skipping request", domain);
        return false;
    }
    kLog.info("setting %d : %@ : %@ => %@", static_cast<int>(uid), domain, key, *value);
    return asUser(uid, [&] {
        auto preferences = preferencesOf(domain, uid);
        if (!preferences || !preferences->setValue(key, *value) || !preferences->synchronize()) {
            kLog.log("Could not write preference for domain, key: %@, %@", domain, key);
            return false;
        }
        return true;
    });
}

bool AnalyticsTaskingAgent::deletePreference(const std::string& domain, const std::string& key, uid_t uid, bool entitled) {
    if (!entitled || !whitelisted(domain)) {
        kLog.log("Domain '%@' is not whitelisted, skipping request", domain);
        return false;
    }
    kLog.info("deleting %d : %@ : %@", static_cast<int>(uid), domain, key);
    return asUser(uid, [&] {
        auto preferences = preferencesOf(domain, uid);
        if (!preferences) {
            kLog.log("Could not delete preference for domain, key: %@, %@", domain, key);
            return false;
        }
        if (!preferences->copyValue(key)) return true;
        if (!preferences->removeValue(key) || !preferences->synchronize()) {
            kLog.log("Could not delete preference for domain, key: %@, %@", domain, key);
            return false;
        }
        return true;
    });
}

std::string AnalyticsTaskingAgent::reporterKey(const char* name, bool entitled) {
    if (!entitled) return kNoEntitlement;
    return checkForExistenceAndCreateKey(name);
}

std::string AnalyticsTaskingAgent::checkForExistenceAndCreateKey(const std::string& key) {
    auto preferences = common::prefs::Preferences::forDomain(kAgentDomain, common::prefs::User::Root);
    if (preferences)
        if (auto stored = preferences->copyValue(key); stored && stored->string()) return *stored->string();
    kLog.log("%@ doesn't exist. Creating it", key);
    std::string value;
    auto disposition = platform::migration::getUserDataDisposition();
    if (key == kAnalyticsReporterKey && disposition && (*disposition & 0x2)) {
        value = legacyCrashreporterKey();
        // The key itself is never logged.
        kLog.log("Requested to generate crashreporterKey on an upgrade install from < Ulvo 10.0 Returning the legacy value");
    } else {
        value = randomHashWithKey(key);
        kLog.info("Created a value for key %@", key);
    }
    if (!preferences || !preferences->setValue(key, common::Value(value)) || !preferences->synchronize()) {
        kLog.log("Couldn't save %@", key);
        return kNoKey;
    }
    return value;
}

std::string AnalyticsTaskingAgent::legacyCrashreporterKey() {
    platform::device::ServiceMatch match = platform::device::ServiceMatch::byClass("IOAESAccelerator");
    auto services = platform::device::Device::shared().matchServices(match);
    if (!services) {
        kLog.log("Can't create matching dict");
        return kNoKey;
    }
    if (services->empty()) {
        kLog.log("Can't get service matching dict");
        return kNoKey;
    }
    const common::Dictionary* properties = services->front().dictionaryAt("Properties");
    auto id = properties ? properties->find("CrashReporter-ID") : common::Dictionary::const_iterator();
    if (!properties || id == properties->end() || !id->second.data() || id->second.data()->size() != 20) {
        kLog.log("Value returned for kCrashReporterPropertyID is not the expected length");
        return kNoKey;
    }
    return hex(*id->second.data());
}

std::string AnalyticsTaskingAgent::randomHashWithKey(const std::string& key) {
    const std::string unique = common::Uuid::random().string() + common::Value(common::now()).description() + key + legacyCrashreporterKey();
    const auto digest = platform::security::digest(platform::security::DigestAlgorithm::Sha1,
                                                   std::span(reinterpret_cast<const std::uint8_t*>(unique.data()), unique.size()));
    return hex(digest);
}

}  // namespace taskingagent
