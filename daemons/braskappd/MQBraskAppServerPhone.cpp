// The phone protocol: incoming messages decoded and dispatched, launches, terminations and
// status for the developer tool, the first-unlock exchange and its announcement to the apps,
// the permission alert, relay of app data, sends with their error policy, the timing test.

#include "common/archive/ArchivedError.h"
#include "common/plist/PropertyList.h"
#include "daemons/braskappd/MQBraskAppLauncher.h"
#include "daemons/braskappd/MQBraskAppManager.h"
#include "daemons/braskappd/MQBraskAppServer.h"
#include "daemons/braskappd/MQError.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQPowerLog.h"
#include "daemons/braskappd/MQProtoSerializer.h"
#include "daemons/braskappd/MQUtils.h"
#include "daemons/braskappd/MQWYNProtobuf.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "platform/alerts/AlertRequest.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/shell/AppScenes.h"
#include "platform/telemetry/Telemetry.h"

namespace braskappd {

namespace {

constexpr std::uint32_t kIncomingTracePoint = 0x2BC3001C;
constexpr std::uint32_t kOutgoingTracePoint = 0x2BC30018;
constexpr double kSendTimeOut = 60.0;
constexpr double kExtensionTerminatedWindowSeconds = 1.0;
constexpr double kAlertTimeoutSeconds = 600.0;

const char* const kAllowedLaunchArguments[] = {"-TamsorLanguages", "-TamsorTextDirection", "-TamsorLocale",
                                                "-NSForceRightToLeftWritingDirection", "-NSDoubleLocalizedStrings"};

const char* const kPermissionKeys[] = {"MQUserNotificationLocation",  "MQUserNotificationAddressBook",
                                       "MQUserNotificationCalendar",  "MQUserNotificationReminders",
                                       "MQUserNotificationPhotos",    "MQUserNotificationMicrophone",
                                       "MQUserNotificationNotification"};

std::vector<std::string> stringList(const common::Value* value) {
    std::vector<std::string> out;
    if (value && value->array())
        for (const auto& element : *value->array())
            if (element.string()) out.push_back(*element.string());
    return out;
}

// The launch arguments the phone may pass: each allowed option with the one argument after it.
common::Array filteredLaunchArguments(const common::Value* requested) {
    common::Array out;
    if (!requested || !requested->array()) return out;
    const common::Array& arguments = *requested->array();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i].stringOr("");
        bool allowed = false;
        for (const char* option : kAllowedLaunchArguments) allowed = allowed || argument == option;
        if (!allowed) continue;
        out.push_back(arguments[i]);
        if (i + 1 < arguments.size()) out.push_back(arguments[++i]);
    }
    return out;
}

// The keys of app data that is itself a typed-value list; never its values.
std::string decodeOutData(const common::Bytes& data) {
    auto plist = MQProtoMarionelPlist::fromData(data);
    if (!plist) {
        MQ_LOG_ERROR(kMQDefaultLog, "unknown proto data");
        return "can't decode data";
    }
    std::string out = "keys:";
    for (const auto& [key, value] : MQProtoSerializer::dictionaryWithMQPlist(plist.get())) out += " " + key + ",";
    return out;
}

std::string summaryOf(const common::Value& value) {
    if (const std::string* text = value.string()) return *text;
    auto json = common::plist::writeJson(value, {.dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true});
    return json ? *json : std::string("(value)");
}

// A message's summary for debug logs: app data only by its length and keys, "aik" never.
std::string logDictionary(const common::Dictionary& dictionary) {
    if (!kMQDefaultLog.enabled(common::log::Level::Debug)) return {};
    std::string out = "keys:";
    for (const auto& [key, value] : dictionary) {
        if (key == "d" && value.data()) {
            out += " data, len: " + std::to_string(value.data()->size()) + ", " + decodeOutData(*value.data());
        } else if (key == "ci" && value.array()) {
            std::string joined;
            for (const auto& client : *value.array()) joined += (joined.empty() ? "" : ", ") + std::string(client.stringOr(""));
            out += " " + key + ": " + joined + ",";
        } else if (key == "aik") {
            out += " " + key + " : ***";
        } else {
            out += " " + key + ": " + summaryOf(value) + ",";
        }
    }
    return out;
}

// The one permission alert (main queue); a dismissal or time-out forgets it.
struct PermissionAlert {
    std::optional<platform::alerts::AlertRequest> request;
    std::uint64_t generation = 0;
};
PermissionAlert& permissionAlert() {
    static auto* alert = new PermissionAlert();
    return *alert;
}

void showPermissionAlert(const std::string& header) {
    PermissionAlert& current = permissionAlert();
    platform::alerts::Alert alert;
    alert.header = header;
    alert.level = platform::alerts::AlertLevel::Plain;
    alert.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(kAlertTimeoutSeconds * 1000));
    if (current.request) {
        current.request->update(alert);
        return;
    }
    const std::uint64_t generation = ++current.generation;
    auto shown = platform::alerts::show(alert, platform::Queue::main(), [generation](common::Result<platform::alerts::AlertResponse>) {
        if (permissionAlert().generation == generation) permissionAlert().request.reset();
    });
    if (shown)
        current.request = *shown;
    else
        MQ_LOG_ERROR(kMQDefaultLog, "cannot show the permission alert: %@", shown.error());
}

}  // namespace

bool MQBraskAppServer::unlockedSinceBoot() {
    return stateQueue_.syncValue([&] { return unlockedSinceBoot_; });
}

std::string MQBraskAppServer::appBundleIDFromPlist(const common::Dictionary& plist) {
    auto found = plist.find("i");
    return found != plist.end() && found->second.string() ? *found->second.string() : std::string(kMQDaemonIdentifier);
}

void MQBraskAppServer::incomingData(const common::Bytes& data) {
    auto parsed = common::plist::read(data);
    if (!parsed || !parsed->dictionary()) {
        MQ_LOG_ERROR(kMQDefaultLog, "Error - could not deserialize data (%{public}@)",
                     parsed ? std::string("not a dictionary") : parsed.error().localizedDescription());
        return;
    }
    const common::Dictionary& plist = *parsed->dictionary();
    MQPowerLog::sharedInstance().logEvent(
        {{"action", "incomingData"}, {"application", appBundleIDFromPlist(plist)}, {"length", common::Value::uint64(data.size())}});
    handleIncomingPlist(plist);
}

void MQBraskAppServer::incomingProtobuf(const platform::companion::Protobuf& protobuf) {
    platform::telemetry::tracePoint(kIncomingTracePoint);
    auto envelope = MQProtoMarionelWYNObject::fromData(protobuf.data());
    if (!envelope || envelope->type() != kMQWYNObjectTypePlist) return;
    handleIncomingProtoPlist(envelope->objectData().value_or(common::Bytes{}));
}

void MQBraskAppServer::handleIncomingProtoPlist(const common::Bytes& objectData) {
    auto protoPlist = MQProtoMarionelPlist::fromData(objectData);
    if (!protoPlist) {
        MQ_LOG_ERROR(kMQDefaultLog, "Error - could not initialize protoPlist");
        return;
    }
    const common::Dictionary plist = MQProtoSerializer::dictionaryWithMQPlist(protoPlist.get());
    MQPowerLog::sharedInstance().logEvent({{"action", "incomingData"},
                                           {"application", appBundleIDFromPlist(plist)},
                                           {"length", common::Value::uint64(objectData.size())}});
    handleIncomingPlist(plist);
}

void MQBraskAppServer::didReceiveSecureData() {
    const auto [request, announce] = stateQueue_.syncValue([&] {
        const bool ask = !companionAnswered_ && !firstUnlockRequestedBySecureData_;
        firstUnlockRequestedBySecureData_ = true;
        const bool flip = !unlockedSinceBoot_;
        unlockedSinceBoot_ = true;
        return std::pair{ask, flip};
    });
    if (request) requestFirstUnlockStatus();
    if (announce) notifyFirstUnlockStatus(true);
}

void MQBraskAppServer::logDataSent(std::uint32_t size, const std::string&) {
    const double now = mqUtils_now().seconds;
    timingTestQueue_.async([this, now, size] {
        if (timingSendTime_ != 0) return;
        timingSendTime_ = now;
        timingSendSize_ = size;
    });
}

void MQBraskAppServer::handleIncomingPlist(const common::Dictionary& plist) {
    MQ_LOG_DEBUG(kMQDefaultLog, "%{public}@", logDictionary(plist));
    auto get = [&](const char* key) -> const common::Value* {
        auto found = plist.find(key);
        return found == plist.end() ? nullptr : &found->second;
    };
    auto textOf = [&](const char* key) -> std::string {
        const common::Value* value = get(key);
        return value && value->string() ? *value->string() : std::string();
    };
    const common::Value noValue;
    const common::Value& transaction = get("tid") ? *get("tid") : noValue;
    const std::string command = textOf("c");
    if (command.empty()) {
        const std::string server = textOf("i");
        const std::vector<std::string> clients = stringList(get("ci"));
        saveReceiveTime(server, clients);
        const common::Value* data = get("d");
        if (data && data->data()) sendData(*data->data(), server, clients);
        return;
    }
    if (command == "et") return notifyClientsExtensionTerminated(textOf("i"));
    if (command == "uIC") return extensionGotUnknownInterfaceController(textOf("i"), textOf("IC"));
    if (command == "lg") return launchApplication(plist);
    if (command == "kg") return terminateApplication(textOf("gi"), transaction);
    if (command == "gs") return getApplicationRunningStatus(textOf("gi"), transaction);
    if (command == "pd") {
        const bool unlocked = get("pl") && get("pl")->asFlag().value_or(false);  // a bool or a number from the phone
        stateQueue_.sync([&] {
            companionAnswered_ = true;
            unlockedSinceBoot_ = unlocked;
        });
        return notifyFirstUnlockStatus(unlocked);
    }
    if (command == "ns") {
        const std::int64_t type = get("nt") ? get("nt")->asInt64().value_or(-1) : -1;
        const std::string format =
            type >= 0 && type < 7 ? mqUtils_localizedStringForSystemLanguage(kPermissionKeys[type], mqUtils_frameworkBundlePath()) : "";
        std::string header = format;
        if (auto at = header.find("%@"); at != std::string::npos) header.replace(at, 2, textOf("n"));
        return showPermissionAlert(header);
    }
    if (command == "nh") {
        PermissionAlert& current = permissionAlert();
        if (current.request) current.request->cancel();
        current.request.reset();
        ++current.generation;
        return;
    }
}

void MQBraskAppServer::launchApplication(const common::Dictionary& message) {
    auto find = [&](const char* key) -> const common::Value* {
        auto found = message.find(key);
        return found == message.end() ? nullptr : &found->second;
    };
    const std::string identifier = find("gi") ? std::string(find("gi")->stringOr("")) : std::string();
    const common::Value transaction = find("tid") ? *find("tid") : common::Value();
    std::optional<std::string> mode;
    if (find("lm") && find("lm")->string()) mode = *find("lm")->string();
    std::optional<double> backlight;
    if (find("lgbl")) backlight = find("lgbl")->asDouble();
    // The phone's environment passes nothing: the allow-list of its keys is empty.
    const common::Dictionary environment;
    const common::Array arguments = filteredLaunchArguments(find("xla"));
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    MQBraskAppLauncher::sharedInstance().launchAppWithIdentifier(
        identifier, mode, backlight, environment, arguments,
        [weak, identifier, transaction, environment, arguments](bool success, std::optional<common::Error> error) {
            auto self = weak.lock();
            if (!self) return;
            common::Dictionary reply{{"c", "lg"}, {"tid", transaction}};
            if (success) {
                MQ_LOG(kMQDefaultLog, "Successfully launched app with identifier %{public}@", identifier);
                MQBraskPlugInManager::sharedPlugInManager().appRemoteLaunchWithIdentifier(identifier, environment, arguments);
            } else {
                MQ_LOG_ERROR(kMQDefaultLog, "Failed to launch app with identifier %{public}@. Got error %{public}@", identifier,
                             error ? error->localizedDescription() : std::string("(null)"));
                if (error) reply["d"] = MQArchivedValue::make(std::make_shared<common::archive::ArchivedError>(*error));
            }
            self->sendPlist(reply, kMQSecureWhenUnlocked);
        });
}

void MQBraskAppServer::terminateApplication(const std::string& identifier, const common::Value& transactionID) {
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    if (!MQBraskAppManager::sharedInstance().appWithIdentifierIsKnownWristelApp(identifier)) {
        // Only wrist apps may be ended from the phone.
        MQ_LOG_ERROR(kMQDefaultLog, "Refusing to terminate %{public}@: not a known wrist app", identifier);
        sendPlist({{"c", "kg"}, {"tid", transactionID}, {"d", false}}, kMQSecureWhenUnlocked);
        return;
    }
    MQBraskAppLauncher::sharedInstance().terminateAppWithIdentifier(identifier, [weak, identifier, transactionID](bool success) {
        auto self = weak.lock();
        if (!self) return;
        if (success) {
            MQ_LOG(kMQDefaultLog, "Successfully terminated app with identifier %{public}@", identifier);
            MQBraskPlugInManager::sharedPlugInManager().appRemoteTerminateWithIdentifier(identifier);
        } else {
            MQ_LOG_ERROR(kMQDefaultLog, "Failed to terminate app with identifier %{public}@", identifier);
        }
        self->sendPlist({{"c", "kg"}, {"tid", transactionID}, {"d", success}}, kMQSecureWhenUnlocked);
    });
}

void MQBraskAppServer::getApplicationRunningStatus(const std::string& identifier, const common::Value& transactionID) {
    MQBraskAppLauncher::sharedInstance().getRunningStatusForAppWithIdentifier(identifier, [this, transactionID](bool running) {
        MQ_LOG(kMQDefaultLog, "app with identifier is running status = %d", int(running));
        sendPlist({{"c", "gs"}, {"tid", transactionID}, {"d", running}}, kMQSecureWhenUnlocked);
    });
}

void MQBraskAppServer::requestFirstUnlockStatus() {
    MQ_LOG(kMQDefaultLog, "requestFirstUnlockStatus");
    sendPlist({{"c", "pr"}}, kMQSecureWhenUnlocked);
}

void MQBraskAppServer::notifyFirstUnlockStatus(bool unlocked) {
    MQ_LOG(kMQDefaultLog, "unlocked=%d", int(unlocked));
    if (auto set = platform::notify::setState(kMQFirstUnlockNotification, unlocked ? 1 : 0); !set)
        MQ_LOG_ERROR(kMQDefaultLog, "notify_set_state failed with error=%d token=%d", static_cast<int>(set.error().code()), 0);
    if (auto posted = platform::notify::post(kMQFirstUnlockNotification); !posted)
        MQ_LOG_ERROR(kMQDefaultLog, "notify_post failed with error=%d token=%d", static_cast<int>(posted.error().code()), 0);
    notifyComplicationFirstUnlockChanged(unlocked);
}

void MQBraskAppServer::notifyComplicationFirstUnlockChanged(bool unlocked) {
    auto announce = [&] {
        MQ_LOG(kMQDefaultLog, "unlocked=%d", int(unlocked));
        auto data = marionelDataFromDictionary({{"cu", unlocked}});
        if (!data) return;
        for (const auto& [local, connection] : localConnections_)
            connection.remoteProxy().call(std::string(braskapp::kReceiveDataSelector), {common::Value(*data)}, {}, {});
    };
    mqUtils_runOnMainQueueSync(announce);
}

std::optional<common::Bytes> MQBraskAppServer::marionelDataFromDictionary(const common::Dictionary& dictionary) {
    MQProtoMarionelMessage message;
    message.setPlist(MQProtoSerializer::mqPlistWithDictionary(dictionary));
    return message.data();
}

void MQBraskAppServer::notifyClientsExtensionTerminated(const std::string& serverIdentifier) {
    MQ_LOG(kMQDefaultLog, "Companion app extension died - killing brask app %{public}@", serverIdentifier);
    if (serverIdentifier.empty()) return;
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    platform::Queue::main().async([weak, serverIdentifier] {
        auto self = weak.lock();
        if (!self) return;
        const double now = mqUtils_now().seconds;
        if (auto last = self->lastExtensionTerminatedDates_.find(serverIdentifier);
            last != self->lastExtensionTerminatedDates_.end() && now - last->second.seconds < kExtensionTerminatedWindowSeconds) {
            MQ_LOG_ERROR(kMQDefaultLog, "received notification of extension %{public}@ terminated less than 1.0 secs ago. ignoring",
                         serverIdentifier);
            return;
        }
        self->lastExtensionTerminatedDates_[serverIdentifier] = common::Date{now};
        bool terminated = false;
        for (const auto& [local, connection] : self->localConnections_) {
            if (serverIdentifierForLocalConnectionIdentifier(local) != serverIdentifier) continue;
            connection.remoteProxy().call(std::string(braskapp::kExtensionDidTerminateSelector), {}, {}, {});
            if (!terminated) {
                terminated = true;
                self->terminateIfRunning(serverIdentifier, "Extension terminated - killing brask apps");
            }
        }
    });
}

void MQBraskAppServer::terminateIfRunning(const std::string& identifier, const std::string& description) {
    if (!MQBraskAppLauncher::sharedInstance().isAppRunning(identifier)) return;
    if (auto ended = platform::shell::SystemService::terminateApplication(identifier, 1, false, description); !ended)
        MQ_LOG_ERROR(kMQDefaultLog, "cannot terminate %{public}@: %@", identifier, ended.error());
}

void MQBraskAppServer::sendPlist(const common::Dictionary& plist, std::int32_t securityType) {
    MQ_LOG_DEBUG(kMQDefaultLog, "%{public}@", logDictionary(plist));
    auto converted = MQProtoSerializer::mqPlistWithDictionary(plist);
    auto found = plist.find("i");
    std::optional<std::string> receiver;
    if (found != plist.end() && found->second.string()) receiver = *found->second.string();
    platform::telemetry::tracePoint(kOutgoingTracePoint);
    const platform::companion::Protobuf protobuf = MQWYNProtobuf::protobufWithMQPlist(*converted, receiver);
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    auto send = [this, protobuf, receiver, securityType, weak] {
        transport_.sendProtobuf(protobuf, receiver, kSendTimeOut, securityType, [weak, receiver](std::optional<common::Error> error) {
            // On the transport's send queue: the policy runs elsewhere, so it never sends from there.
            platform::Queue::main().async([weak, receiver, error] {
                if (auto self = weak.lock()) self->sendCompleted(receiver, error);
            });
        });
    };
    if (transport_.sendQueue().isCurrent())
        platform::Queue::main().async(send);
    else
        send();
}

void MQBraskAppServer::clearDateOfFirstContinuousSendError() {
    stateQueue_.sync([&] { dateOfFirstContinuousSendError_.reset(); });
}

void MQBraskAppServer::sendCompleted(const std::optional<std::string>& receiver, const std::optional<common::Error>& error) {
    if (!error || error->code() == 0) return clearDateOfFirstContinuousSendError();
    if (error->domain() == kMQErrorDomain) {
        MQ_LOG(kMQDefaultLog, "Got Wristel error %{public}@", *error);
        return clearDateOfFirstContinuousSendError();
    }
    MQ_LOG_ERROR(kMQDefaultLog, "got error %{public}@ for receiver %{public}@", *error, receiver.value_or("(null)"));
    if (!receiver) return;
    if (error->is(platform::companion::kErrorDomain,
                  static_cast<std::int64_t>(platform::companion::LinkError::IncompatibleDestinationVersion))) {
        clearDateOfFirstContinuousSendError();
        MQ_LOG_ERROR(kMQDefaultLog, "Got WYNErrorTypeIncompatibleDestinationVersion error %{public}@. Killing %{public}@", *error, *receiver);
        terminateIfRunning(*receiver, "Got WYNErrorTypeIncompatibleDestinationVersion error " + error->localizedDescription() +
                                          ". Killing " + *receiver);
        return;
    }
    if (!mqUtils_isDemoProgram5()) {
        const double now = mqUtils_now().seconds;
        const bool tooSoon = stateQueue_.syncValue([&] {
            if (!dateOfFirstContinuousSendError_) {
                dateOfFirstContinuousSendError_ = common::Date{now};
                return true;
            }
            return now - dateOfFirstContinuousSendError_->seconds <= kMQContinuousSendErrorSeconds;
        });
        if (tooSoon) {
            MQ_LOG_ERROR(kMQDefaultLog, "sendMQPlist failed %{public}@", *error);
            return;
        }
    }
    if (!MQBraskAppManager::sharedInstance().appWithIdentifierIsKnownWristelApp(*receiver)) {
        MQ_LOG_ERROR(kMQDefaultLog, "sendMQPlist failed %{public}@", *error);
        return;
    }
    clearDateOfFirstContinuousSendError();
    if (MQBraskAppLauncher::sharedInstance().isAppRunning(*receiver)) {
        MQ_LOG_ERROR(kMQDefaultLog, "Got continous send errors for more than %1.0f secs. Killing %{public}@", kMQContinuousSendErrorSeconds,
                     *receiver);
        terminateIfRunning(*receiver, "Got continous send errors for more than 5 secs. Killing " + *receiver);
    }
}

void MQBraskAppServer::saveReceiveTime(const std::string& serverIdentifier, const std::vector<std::string>& clientIdentifiers) {
    const double now = mqUtils_now().seconds;
    // In place on the caller's thread (the queue holds only these short updates): the relay of
    // every phone message passes here and wakes no other thread for it.
    timingTestQueue_.sync([&] {
        if (timingReceiveTime_ == 0) timingReceiveTime_ = now;
        timingLastServerIdentifier_ = serverIdentifier;
        timingLastClientIdentifiers_ = clientIdentifiers;
    });
}

void MQBraskAppServer::resetTimingInfo() {
    timingTestQueue_.async([this] {
        timingSendTime_ = 0;
        timingSendSize_ = 0;
        timingReceiveTime_ = 0;
    });
}

void MQBraskAppServer::retreiveTimingInfo(std::int64_t index) {
    const common::Dictionary samples = timingTestQueue_.syncValue([&] {
        return common::Dictionary{{".egd", timingReceiveTime_},
                                  {".sgd", timingSendTime_},
                                  {".bgd", common::Value::uint32(timingSendSize_)},
                                  {".idx", common::Value::int32(static_cast<std::int32_t>(index))}};
    });
    auto data = marionelDataFromDictionary({{"V", "dummy"}, {"k", ".PolL"}, {"v", samples}});
    if (!data) return;
    auto [server, clients] = timingTestQueue_.syncValue([&] { return std::pair{timingLastServerIdentifier_, timingLastClientIdentifiers_}; });
    sendData(*data, server, clients);
}

}  // namespace braskappd
