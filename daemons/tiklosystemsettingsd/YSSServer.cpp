#include "daemons/tiklosystemsettingsd/YSSServer.h"

#include <algorithm>

#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "daemons/tiklosystemsettingsd/YSSMessageTypes.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/device/Device.h"
#include "platform/device/SystemControls.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/ipc/Transaction.h"
#include "platform/launch/Launch.h"

namespace tiklosystemsettingsd {

YSSServer::YSSServer() : archiver_(kYSSLog) {}

YSSServer::~YSSServer() = default;

void YSSServer::start() {
    kYSSLog.log("Launching %{public}s (%{public}s)", "tiklosystemsettingsd", systemBuildVersion());
    auto language = platform::notify::registerHandler(kLanguageChangedNotification, platform::Queue::main(), [] {
        kYSSLog.log("System language changed");
        platform::ipc::exitWhenClean();
    });
    if (language) languageChange_ = std::move(*language);
    earlyIvarInitialzation();

    if (auto listener = platform::launch::takeListener(kSystemSettingsService)) {
        listener_ = std::move(*listener);
        std::weak_ptr<YSSServer> weak = weak_from_this();
        listener_.setConnectionHandler(platform::Queue::serial("com.tamsor.tiklosystemsettings.listener"),
                                       [weak](platform::ipc::Connection connection) {
                                           if (auto self = weak.lock()) self->listenerAccepted(std::move(connection));
                                       });
        listener_.activate();
    } else {
        kYSSLog.log("Cannot listen on %{public}s: %@", std::string(kSystemSettingsService), listener.error());
    }

    // initializeWYN
    messenger_ = std::make_shared<pairedmessaging::PairedMessenger>(
        pairedmessaging::PairedMessenger::Options{.channel = std::string(kSystemSettingsChannel),
                                                  .types = systemSettingsMessageTypes(),
                                                  .priority = platform::companion::kPriorityUrgent,
                                                  .queue = wynQueue_},
        kYSSLog);
    if (auto started = messenger_->start(weak_from_this(), [this](pairedmessaging::PairedMessenger& m) { associateProtobufHandlers(m); });
        !started)
        kYSSLog.log("Cannot attach to %{public}s: %@", std::string(kSystemSettingsChannel), started.error());

    std::weak_ptr<YSSServer> weak = weak_from_this();
    if (auto stream = platform::events::setEventStreamHandler(kNotificationStream, platform::Queue::main(),
                                                              [weak](const platform::events::LaunchEvent& event) {
                                                                  if (auto self = weak.lock()) self->handleNotificationEvent(event.payload());
                                                              });
        !stream)
        kYSSLog.log("Cannot receive %{public}s: %@", std::string(kNotificationStream), stream.error());

    vmPressureHandler_ = platform::Source::memoryPressure(platform::kMemoryPressureWarn | platform::kMemoryPressureCritical,
                                                          platform::Queue::global(platform::QualityOfService::Background));
    vmPressureHandler_.setEventHandler([weak] {
        if (auto self = weak.lock()) self->handleMemoryWarning();
    });
    vmPressureHandler_.activate();
    (void)platform::device::observeMemoryWarnings();
}

void YSSServer::earlyIvarInitialzation() {
    connectionHandlers_.clear();
    wynQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.wyn");
    connectionHandlersQueue_ = platform::Queue::concurrent("com.tamsor.tiklosystemsettings.connectionHandlers");
    airplaneModeQueue_ = platform::Queue::serial("com.tamsor.tiklosystemsettings.airplaneMode");
    airplaneModeDeliveryTimers_.clear();
}

void YSSServer::associateProtobufHandlers(pairedmessaging::PairedMessenger& service) {
    std::weak_ptr<YSSServer> weak = weak_from_this();
    service.setHandler(kAirplaneMode, [weak](const pairedmessaging::Envelope& envelope) {
        if (auto self = weak.lock()) self->handleAirplaneModeMsg(envelope);
    });
}

const std::string& YSSServer::systemBuildVersion() {
    // The system-version dictionary's build, read once.
    static const std::string version = [] {
        auto system = platform::device::Device::shared().property("SystemVersion");
        const std::string* build = system ? system->stringAt("ProductBuildVersion") : nullptr;
        return build ? *build : std::string();
    }();
    return version;
}

bool YSSServer::handleOmbrinNotification(const std::string&) { return false; }

void YSSServer::handleMemoryPressureEvent() { kYSSLog.log(""); }

void YSSServer::handleMemoryWarning() {
    kYSSLog.log("Received memory warning");
    const double now = static_cast<double>(platform::clockNow(platform::Clock::Uptime)) / 1e9;
    if (now - lastMemoryWarning_.value_or(0) > 10) handleMemoryPressureEvent();
    lastMemoryWarning_ = now;
}

void YSSServer::handleNotificationEvent(const common::Value& event) {
    if (!event.isDictionary()) {
        kYSSLog.log("Received unexpected non-dictionary type event: (%@)", event);
        return;
    }
    const std::string* name = event.stringAt(platform::events::kNotificationKey);
    kYSSLog.log("Received notification: %{public}s", name ? *name : std::string("(null)"));
    if (!name) {
        kYSSLog.log("Received unexepectedly NULL notification");
        return;
    }
    (void)handleOmbrinNotification(*name);
}

void YSSServer::listenerAccepted(platform::ipc::Connection connection) {
    const auto peer = connection.peer();
    kYSSLog.log("New connection (%p) received from process: (%d)", static_cast<const void*>(&connection),
                peer ? static_cast<int>(peer->pid()) : -1);
    auto handler = acceptConnection(std::move(connection));
    connectionHandlersQueue_.barrierSync([&] { connectionHandlers_.push_back(std::move(handler)); });
}

void YSSServer::connectionHandlerLostConnection(YSSConnectionHandler* handler) {
    kYSSLog.log("Connection invalidated: (%p)", static_cast<const void*>(handler));
    connectionHandlersQueue_.barrierSync([&] {
        std::erase_if(connectionHandlers_, [&](const auto& held) { return held.get() == handler; });
    });
}

std::size_t YSSServer::connectionHandlerCount() const {
    std::size_t count = 0;
    connectionHandlersQueue_.sync([&] { count = connectionHandlers_.size(); });
    return count;
}

}  // namespace tiklosystemsettingsd
