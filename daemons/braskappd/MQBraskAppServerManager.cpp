// The app-manager service's requests: active complications, app and interface state of the
// native extensions, context data opened into an app, and the UI-state observers.

#include "daemons/braskappd/MQBraskAppManager.h"
#include "daemons/braskappd/MQBraskAppServer.h"
#include "daemons/braskappd/MQError.h"
#include "daemons/braskappd/MQLog.h"
#include "daemons/braskappd/MQServerToExtensionAction.h"
#include "libs/braskapp/BraskAppProtocols.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/shell/AppScenes.h"

namespace braskappd {

namespace {

using Reply = common::Completion<common::Value>;
namespace b = braskapp;
constexpr double kMQContextDataActionTimeout = 240.0;

std::optional<std::string> optionalText(const common::Array& arguments, std::size_t index) {
    if (index < arguments.size() && arguments[index].string()) return *arguments[index].string();
    return std::nullopt;
}

std::vector<std::string> stringsOf(const common::Value& value) {
    std::vector<std::string> out;
    if (const common::Array* array = value.array())
        for (const auto& element : *array)
            if (element.string()) out.push_back(*element.string());
    return out;
}

}  // namespace

void MQBraskAppServer::setActiveComplications(const common::Array& complications) {
    sendPlist({{"c", "sac"}, {std::string(kMQActiveComplicationsKey), complications}}, kMQSecureOnly);
    MQBraskAppManager::sharedInstance().setActiveComplications(complications);
    (void)platform::notify::post(kMQComplicationsUpdatedNotification);
}

std::shared_ptr<const platform::ipc::ExportedObject> MQBraskAppServer::applicationManagerExportedObject() {
    std::weak_ptr<MQBraskAppServer> weak = weak_from_this();
    auto object = std::make_shared<platform::ipc::ExportedObject>(b::applicationManagerServerProtocol());
    auto& plugins = MQBraskPlugInManager::sharedPlugInManager();
    object->on(std::string(b::kSetActiveComplicationsSelector), [weak](const platform::ipc::ProxyCall&, common::Array arguments, Reply) {
        auto self = weak.lock();
        if (!self) return;
        const common::Array* list = arguments.empty() ? nullptr : arguments[0].array();
        const common::Array complications = list ? *list : common::Array{};
        // Here, so that a later request of the same client sees the new list.
        self->setActiveComplications(complications);
    });
    object->on(std::string(b::kActiveComplicationsSelector), [](const platform::ipc::ProxyCall&, common::Array, Reply reply) {
        MQBraskAppManager::sharedInstance().activeComplicationsWithCompletion(
            [&reply](std::optional<common::Array> complications) {
                std::move(reply)(complications ? common::Value(*complications) : common::Value());
            });
    });
    object->on(std::string(b::kFetchExtensionUIActiveStateSelector),
               [&plugins](const platform::ipc::ProxyCall&, common::Array arguments, Reply reply) {
                   auto identifier = optionalText(arguments, 0);
                   if (!identifier) {
                       std::move(reply)(common::Array{false, false, false, MQError::errorWithCode(MQErrorCode::AppNotFound).toValue()});
                       return;
                   }
                   const auto state = plugins.fetchExtensionUIActiveStateForBundleID(*identifier);
                   std::move(reply)(common::Array{state.uiIsActive, state.uiActiveInBackground,
                                                  state.doingNotificationControllerCreation, nullptr});
               });
    object->on(std::string(b::kFetchWristelApplicationStateInfoSelector),
               [weak, &plugins](const platform::ipc::ProxyCall&, common::Array, Reply reply) {
                   auto self = weak.lock();
                   if (!self) return;
                   std::vector<std::string> apps = platform::Queue::main().syncValue([&] {
                       std::vector<std::string> keys;
                       for (const auto& [app, monitor] : self->appStateMonitors_) keys.push_back(app);
                       return keys;
                   });
                   std::move(reply)(common::Array{plugins.appStateInfosForAppBundleIDs(apps), nullptr});
               });
    object->on(std::string(b::kFetchExtensionCapabilitiesSelector),
               [&plugins](const platform::ipc::ProxyCall&, common::Array arguments, Reply reply) {
                   const std::string identifier = optionalText(arguments, 0).value_or("");
                   const std::int32_t handles = plugins.fetchExtensionCapabilitiesForAppBundleID(identifier);
                   MQ_LOG(kMQDefaultLog, "calling completion for appBundleID %{public}@ with handlesBackgroundTasks=%ld", identifier,
                          static_cast<long>(handles));
                   std::move(reply)(common::Array{common::Dictionary{{"btSupport", common::Value::int32(handles)}}, nullptr});
               });
    object->on(std::string(b::kSendContextDataSelector), [](const platform::ipc::ProxyCall&, common::Array arguments, Reply reply) {
        const common::Bytes data = arguments[0].data() ? *arguments[0].data() : common::Bytes{};
        const std::string identifier = optionalText(arguments, 1).value_or("");
        MQ_LOG(kMQDefaultLog, "sending context to app %{public}@", identifier);
        // The handler logs the action it came from; it holds only the action's description, so
        // the action does not keep itself alive.
        auto described = std::make_shared<std::string>();
        MQServerToExtensionAction action(
            kMQServerToExtensionActionTypeContextData, common::Dictionary{{"contextData", data}}, kMQContextDataActionTimeout,
            platform::Queue::main(), [identifier, described](common::Result<common::Value> response) {
                MQ_LOG(kMQDefaultLog, "received response from %{public}@ : %{public}@ from action %{public}@", identifier,
                       response ? *response : response.error().toValue(), *described);
            });
        *described = action.description();
        common::Dictionary options{{std::string(platform::shell::kOpenApplicationOptionKeyActivateSuspended), true}};
        if (auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(identifier);
            app && app->cacheGUID) {
            options[std::string(platform::shell::kOpenApplicationOptionKeyLSSequenceNumber)] = common::Value::uint64(app->sequenceNumber);
            options[std::string(platform::shell::kOpenApplicationOptionKeyLSCacheGUID)] = app->cacheGUID->string();
        }
        auto shared = std::make_shared<Reply>(std::move(reply));
        platform::shell::SystemService::openApplication(
            identifier, options, {action.sceneAction()}, platform::Queue::main(), [identifier, shared](std::optional<common::Error> error) {
                if (error)
                    MQ_LOG_ERROR(kMQDefaultLog, "Failed to send contextData to %{public}@: %{public}@", identifier, *error);
                else
                    MQ_LOG(kMQDefaultLog, "Successfully sent contextData to %{public}@", identifier);
                std::move(*shared)(error ? error->toValue() : common::Value());
            });
    });
    object->on(std::string(b::kRegisterUIStateObserverSelector), [weak](const platform::ipc::ProxyCall&, common::Array arguments, Reply) {
        auto self = weak.lock();
        if (!self) return;
        const std::string name = optionalText(arguments, 0).value_or("");
        const auto apps = stringsOf(arguments[1]);
        const std::uint64_t types = arguments[2].asUInt64().value_or(0);
        MQ_LOG(kMQDefaultLog, "ombrinNotification=%{public}@, appBundleIDs=%{public}@, interestedStateTypes=%lu", name, arguments[1],
               static_cast<unsigned long>(types));
        self->observersQueue_.barrierSync([&] { self->observers_[name] = ObserverEntry{{apps.begin(), apps.end()}, types}; });
    });
    object->on(std::string(b::kFetchUIStateInfoForObserverSelector),
               [weak, &plugins](const platform::ipc::ProxyCall&, common::Array arguments, Reply reply) {
                   auto self = weak.lock();
                   if (!self) return;
                   const std::string name = optionalText(arguments, 0).value_or("");
                   const ObserverEntry entry = self->observersQueue_.syncValue([&] {
                       auto found = self->observers_.find(name);
                       return found == self->observers_.end() ? ObserverEntry{} : found->second;
                   });
                   const std::vector<std::string> apps(entry.appBundleIDs.begin(), entry.appBundleIDs.end());
                   std::move(reply)(common::Array{plugins.activeUIStateInfosForAppBundleIDs(apps, entry.interestedStateTypes), nullptr});
               });
    for (bool adding : {true, false}) {
        object->on(std::string(adding ? b::kAddBundleIDForObserverSelector : b::kRemoveBundleIDForObserverSelector),
                   [weak, adding](const platform::ipc::ProxyCall&, common::Array arguments, Reply) {
                       auto self = weak.lock();
                       if (!self) return;
                       auto identifier = optionalText(arguments, 0);
                       const std::string name = optionalText(arguments, 1).value_or("");
                       if (!identifier) {
                           MQ_LOG_ERROR(kMQDefaultLog, "Got nil appBundleID");
                           return;
                       }
                       self->observersQueue_.barrierSync([&] {
                           auto found = self->observers_.find(name);
                           if (adding) {
                               if (found == self->observers_.end())
                                   self->observers_[name] = ObserverEntry{{*identifier}, 0};
                               else
                                   found->second.appBundleIDs.insert(*identifier);
                           } else if (found != self->observers_.end()) {
                               found->second.appBundleIDs.erase(*identifier);
                           }
                       });
                       const common::Value registry = self->observersQueue_.syncValue([&] {
                           common::Dictionary all;
                           for (const auto& [observer, entry] : self->observers_)
                               all[observer] = common::Dictionary{
                                   {"appBundleIDs", common::Array(entry.appBundleIDs.begin(), entry.appBundleIDs.end())},
                                   {"interestedStateTypes", common::Value::uint64(entry.interestedStateTypes)}};
                           return common::Value(std::move(all));
                       });
                       if (adding)
                           MQ_LOG(kMQDefaultLog, "Added %{public}@ for %{public}@ wkActiveUIStateObservers()=%{public}@", *identifier, name,
                                  registry);
                       else
                           MQ_LOG(kMQDefaultLog, "Removed %{public}@ for %{public}@ wkActiveUIStateObservers()=%{public}@", *identifier,
                                  name, registry);
                   });
    }
    return object;
}

}  // namespace braskappd
