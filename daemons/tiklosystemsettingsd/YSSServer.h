#pragma once
// The base of the daemon's principal object: the XPC listener and its connection handlers, the
// paired-device channel with its handlers (the convention of libs/pairedmessaging), the
// system-notification stream, the language-change and memory-pressure observers, and airplane
// mode mirrored to the phone. The wrist server (YSSBraskServer) specialises it.
//
// Queues: the messaging queue (handlers, delivery reports, reply timers, the delivery-timer
// container), the airplane-mode queue (every airplane-mode decision, in order) and a concurrent
// queue whose barriers guard the connection-handler list.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/tiklosystemsettingsd/YSSConnectionHandler.h"
#include "libs/pairedmessaging/KeyedArchiverUtil.h"
#include "libs/pairedmessaging/PairedMessenger.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/Notify.h"

namespace tiklosystemsettingsd {

inline constexpr const char* kMirrorAirplaneTimeoutKey = "mirror-airplane-timout";
inline constexpr const char* kAirplaneModeEducationKey = "AirplaneModeEducation";
inline constexpr const char* kAirplaneModeQueueOneIdentifier = "airplaneMode";
inline constexpr const char* kAirplaneUtilityName = "airplane";
inline constexpr const char* kLanguageChangedNotification = "com.tamsor.language.changed";
inline constexpr const char* kNotificationStream = "com.tamsor.notifyd.matching";

class YSSServer : public YSSConnectionHandlerDelegate,
                  public pairedmessaging::DeliveryDelegate,
                  public std::enable_shared_from_this<YSSServer> {
public:
    ~YSSServer() override;

    // The start, in order: the log line, the language-change observer, the fields, the XPC
    // listener, the channel with its handlers, the notification stream and the memory-pressure
    // source.
    void start();

    pairedmessaging::PairedMessenger& wynService() const { return *messenger_; }
    bool isDefaultPairedDeviceNearby() const { return messenger_->isDefaultPairedDeviceNearby(); }
    static const std::string& systemBuildVersion();
    const pairedmessaging::KeyedArchiverUtil& archiver() const { return archiver_; }

    virtual bool handleOmbrinNotification(const std::string& name);
    virtual void handleMemoryPressureEvent();

    // Airplane mode.
    void enableAirplaneMode(bool enabled, common::OnceCallback<void(std::optional<common::Error>)> completion) override;
    void handleAirplaneModeMsg(const pairedmessaging::Envelope& envelope);
    static double mirrorAirplaneSendTimeout();
    static void tellRadiosPrefsToEnableAirplaneMode(bool enabled);
    void failedToMirrorAirplaneMode();
    void displayAirplaneModeMirroringUserEducationAlertIfNeeded();

    // Delivery reports.
    bool messageIdentifierDidSend(const std::string& identifier, bool success,
                                  const std::optional<common::Error>& error) override;
    bool messageIdentifierHasBeenDelivered(const std::string&, const platform::companion::MessageContext&) override {
        return false;
    }

    void connectionHandlerLostConnection(YSSConnectionHandler* handler) override;
    std::size_t connectionHandlerCount() const;

protected:
    YSSServer();
    virtual void earlyIvarInitialzation();
    virtual void associateProtobufHandlers(pairedmessaging::PairedMessenger& service);
    virtual std::shared_ptr<YSSConnectionHandler> acceptConnection(platform::ipc::Connection connection) = 0;

    const platform::Queue& wynQueue() const { return wynQueue_; }

private:
    void listenerAccepted(platform::ipc::Connection connection);
    void handleNotificationEvent(const common::Value& event);
    void handleMemoryWarning();
    void turnAirplaneModeOn();
    void turnAirplaneModeOff();

    pairedmessaging::KeyedArchiverUtil archiver_;
    platform::Queue wynQueue_;
    platform::Queue connectionHandlersQueue_;
    platform::Queue airplaneModeQueue_;
    std::shared_ptr<pairedmessaging::PairedMessenger> messenger_;
    std::vector<std::shared_ptr<YSSConnectionHandler>> connectionHandlers_;
    pairedmessaging::TimerContainer airplaneModeDeliveryTimers_;
    platform::ipc::Listener listener_;
    platform::Source vmPressureHandler_;
    std::optional<platform::notify::Registration> languageChange_;
    std::optional<double> lastMemoryWarning_;  // uptime seconds; touched by the pressure handler only
};

}  // namespace tiklosystemsettingsd
