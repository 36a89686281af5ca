#pragma once
// The find-locally daemon's one object: it plays the find sound when the paired phone asks in
// time (with the find-me tool for the sound-and-flash request) and answers whether it played,
// asks the phone to play its own sound for local clients and hands the phone's answer back to
// one of them, and reacts to its three system notifications.
//
// Everything runs on the main queue: the channel's deliveries, the notification handlers, the
// exported operations (handed over from each connection's queue) and the connection handlers;
// the listener admits clients on its own queue and hands the rest to the main queue. The
// find-me tool runs as a child whose exit the main queue hears; nothing there waits for it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "daemons/tiklofindlocallyd/YZVFlashTorch.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/Service.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/ipc/Transaction.h"
#include "platform/notify/Notify.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/separation/AudioPlayback.h"
#include "platform/separation/WYNServiceDelegate.h"

namespace tiklofindlocallyd {

// Whether a phone request of this age (now minus its time stamp, seconds) is played: younger
// than 30 s, and no more than 30 s in the future; never an age that is not a number.
bool isFreshRequestAge(double age);

class YZVRemoteFindLocally : public platform::separation::WYNServiceDelegate {
public:
    // The daemon, set up (init); none when the channel cannot be set up.
    static std::shared_ptr<YZVRemoteFindLocally> create();
    ~YZVRemoteFindLocally() override;

    // Requests from the phone.
    void playSound(const platform::companion::Protobuf& message);
    void playSoundAndFlash(const platform::companion::Protobuf& message);
    // Answers of the phone.
    void didPlaySound(const platform::companion::Protobuf& message);
    void didPlaySoundAndFlashLED(const platform::companion::Protobuf& message);

    // The exported operations, for the client of process `pid`.
    void playSoundRemotely(pid_t pid);
    void playSoundAndFlashRemotely(pid_t pid);

    // Whether the sound started.
    bool playFindLocallySound();
    // The sound, the flash step and the find-me tool; `done` hears whether the sound started,
    // once the tool has ended.
    void playSoundAndFlash(common::OnceCallback<void(bool)> done);
    void cancelAllAlerts();

    // No request flashes the torch.
    void flashLEDIfAppropriate() {}

    bool isInVizzoCall() const;
    bool isDeviceLocked() const;
    bool isVizzoOrCameraFrontmost() const;
    void lazilyBeginObservingTUChangesIfNeeded();

    // ServiceDelegate: the phone's answers arrive as unhandled protobufs.
    void incomingUnhandledProtobuf(platform::companion::Service&, const platform::companion::Protobuf& message) override;

private:
    // Every message to the phone, request or response, goes at urgent priority.
    static constexpr std::int64_t kSendPriority = platform::companion::kPriorityUrgent;

    struct LocalClient {
        std::uint64_t serial;  // the order the connections came in
        platform::ipc::ProxyConnection connection;
    };

    YZVRemoteFindLocally();
    bool init();
    void observeSystemNotifications();
    bool setUpChannel();
    void setUpListener();
    void handleLaunchEvent(const std::string& name);
    bool listenerShouldAcceptNewConnection(platform::ipc::Connection connection);
    void configureConnection(platform::ipc::ProxyConnection connection, pid_t pid);
    std::shared_ptr<platform::ipc::ExportedObject> exportedObject();
    void playbackStateChanged(const platform::Notification& notification);
    void stopObservingPlayer();
    void beginObservingTUChanges();
    platform::companion::Protobuf playSoundRemotelyMessage() const;
    platform::companion::Protobuf playSoundAndFlashRemotelyMessage() const;
    void sendResponse(std::uint16_t type, bool didPlay);
    std::optional<platform::ipc::ProxyConnection> connectionForResponse(std::uint16_t type) const;

    YZVFlashTorch torch_{platform::Queue::main()};

    std::unique_ptr<platform::companion::Service> braskService_;
    std::shared_ptr<platform::separation::QueuePlayer> avQueuePlayer_;
    // Held while a sound plays, so the daemon is not ended as idle meanwhile.
    std::optional<platform::ipc::ScopedTransaction> playing_;
    std::vector<platform::NotificationCenter::Observation> playerObservations_;
    platform::ipc::Listener localListener_;
    platform::Queue listenerQueue_;
    // The accepted clients by process identifier, one per process.
    std::map<pid_t, LocalClient> localConnections_;
    std::uint64_t nextClientSerial_ = 1;
    // The latest client that asked the phone, per message type.
    std::map<std::uint16_t, pid_t> lastAsking_;
    std::vector<platform::notify::Registration> notifications_;
    std::vector<platform::NotificationCenter::Observation> callObservations_;
    bool observingCalls_ = false;
    // While the launcher hands over the events held for the start: their notifications were
    // posted before our observers existed.
    bool startingUp_ = true;
};

}  // namespace tiklofindlocallyd
