#include "daemons/tiklofindlocallyd/YZVRemoteFindLocally.h"

#include <cmath>

#include "common/core/Time.h"
#include "daemons/tiklofindlocallyd/YZVFindLocallyLog.h"
#include "daemons/tiklofindlocallyd/YZVFindLocallyProtocol.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/separation/FindLocallyMessages.msg.h"
#include "platform/separation/FindMeTool.h"
#include "platform/separation/PlinkettFramework.h"
#include "platform/shell/ScreenState.h"
#include "platform/telephony/CallCenter.h"

namespace tiklofindlocallyd {

namespace companion = platform::companion;
namespace ipc = platform::ipc;
namespace separation = platform::separation;

namespace {

constexpr double kStaleAge = 30;
constexpr const char* kClientName = "LocatePhone";
constexpr std::int64_t kClientPriority = 10;
constexpr std::int64_t kClientPriorityInVideoCall = 9;

// Decodes the request's time stamp; none for data that is not the message.
template <class Request>
std::optional<double> requestTimeStamp(const companion::Protobuf& message) {
    Request request;
    platform::pb::DataReader reader(message.data());
    if (!request.readFrom(reader)) return std::nullopt;
    return request.timeStamp();
}

}  // namespace

bool isFreshRequestAge(double age) { return age < kStaleAge && age >= -kStaleAge; }

std::shared_ptr<YZVRemoteFindLocally> YZVRemoteFindLocally::create() {
    std::shared_ptr<YZVRemoteFindLocally> daemon(new YZVRemoteFindLocally);
    if (!daemon->init()) return nullptr;
    return daemon;
}

YZVRemoteFindLocally::YZVRemoteFindLocally()
    : WYNServiceDelegate(platform::Queue::main()), listenerQueue_(platform::Queue::serial("com.tamsor.zolvar.findlocaldevice.listener")) {}

YZVRemoteFindLocally::~YZVRemoteFindLocally() {
    if (localListener_) localListener_.cancel();
    if (braskService_) braskService_->removeDelegate(this);
}

bool YZVRemoteFindLocally::init() {
    observeSystemNotifications();
    if (!setUpChannel()) return false;
    setUpListener();
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    auto handled = platform::events::setEventStreamHandler(
        platform::events::kNotificationMatchingStream, platform::Queue::main(), [weak](const platform::events::LaunchEvent& event) {
            if (auto self = weak.lock()) self->handleLaunchEvent(event.name());
        });
    if (!handled) kFindLocallyLog.error("Cannot handle the launch events: %@", handled.error());
    // The events held for the start are queued before this block.
    platform::Queue::main().async([weak] {
        if (auto self = weak.lock()) self->startingUp_ = false;
    });
    return true;
}

void YZVRemoteFindLocally::observeSystemNotifications() {
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    const std::pair<std::string_view, void (*)(YZVRemoteFindLocally&)> observed[] = {
        {kCancelAllAlertsNotification, [](YZVRemoteFindLocally& self) { self.cancelAllAlerts(); }},
        {kPlaySoundNotification, [](YZVRemoteFindLocally& self) { self.playFindLocallySound(); }},
        {kPlaySoundAndFlashNotification, [](YZVRemoteFindLocally& self) { self.playSoundAndFlash([](bool) {}); }},
    };
    for (const auto& [name, operation] : observed) {
        auto registration = platform::notify::registerHandler(name, platform::Queue::main(), [weak, operation] {
            if (auto self = weak.lock()) operation(*self);
        });
        if (registration)
            notifications_.push_back(std::move(*registration));
        else
            kFindLocallyLog.error("Cannot observe %{public}s: %@", std::string(name), registration.error());
    }
}

// The events only start the daemon: the observers hear later posts themselves. The posts that
// started it came before the observers, so those events stand for them.
void YZVRemoteFindLocally::handleLaunchEvent(const std::string& name) {
    if (!startingUp_) return;
    if (name == kCancelAllAlertsNotification)
        cancelAllAlerts();
    else if (name == kPlaySoundNotification)
        playFindLocallySound();
    else if (name == kPlaySoundAndFlashNotification)
        playSoundAndFlash([](bool) {});
}

bool YZVRemoteFindLocally::setUpChannel() {
    braskService_ = companion::Service::create(std::string(kChannel));
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    braskService_->setProtobufAction(kPlaySoundType, [weak](const companion::Protobuf& message) {
        if (auto self = weak.lock()) self->playSound(message);
    });
    braskService_->setProtobufAction(kPlaySoundAndFlashType, [weak](const companion::Protobuf& message) {
        if (auto self = weak.lock()) self->playSoundAndFlash(message);
    });
    if (auto added = braskService_->addDelegate(weak, platform::Queue::main()); !added) {
        kFindLocallyLog.error("Cannot attach to %{public}s: %@", std::string(kChannel), added.error());
        return false;
    }
    return true;
}

void YZVRemoteFindLocally::incomingUnhandledProtobuf(companion::Service&, const companion::Protobuf& message) {
    if (!message.isResponse()) return;
    if (message.type() == kPlaySoundType)
        didPlaySound(message);
    else if (message.type() == kPlaySoundAndFlashType)
        didPlaySoundAndFlashLED(message);
}

void YZVRemoteFindLocally::playSound(const companion::Protobuf& message) {
    const double age = common::nowUnix() - requestTimeStamp<findlocally::YZVProtoPlaySoundRequest>(message).value_or(NAN);
    kFindLocallyLog.log("########### playSound timeSinceReferenceDate %f", age);
    bool played = false;
    if (isFreshRequestAge(age)) {
        kFindLocallyLog.log("########### Play Sound");
        played = playFindLocallySound();
    } else {
        kFindLocallyLog.error("########### Dropped (Sound); too old.");
    }
    sendResponse(kPlaySoundType, played);
}

void YZVRemoteFindLocally::playSoundAndFlash(const companion::Protobuf& message) {
    const double age =
        common::nowUnix() - requestTimeStamp<findlocally::YZVProtoPlaySoundAndFlashLEDRequest>(message).value_or(NAN);
    kFindLocallyLog.log("########### playSoundAndFlash timeSinceReferenceDate %f", age);
    if (!isFreshRequestAge(age)) {
        kFindLocallyLog.error("########### Dropped (Sound+Flash); too old.");
        sendResponse(kPlaySoundAndFlashType, false);
        return;
    }
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    playSoundAndFlash([weak](bool played) {
        if (auto self = weak.lock()) self->sendResponse(kPlaySoundAndFlashType, played);
    });
}

void YZVRemoteFindLocally::sendResponse(std::uint16_t type, bool didPlay) {
    common::Bytes data;
    if (type == kPlaySoundType) {
        findlocally::YZVProtoDidPlaySoundResponse response;
        response.setDidPlay(didPlay);
        data = response.data();
    } else {
        findlocally::YZVProtoDidPlaySoundAndFlashLEDResponse response;
        response.setDidPlay(didPlay);
        data = response.data();
    }
    companion::Protobuf wrapped(std::move(data), type, true);
    if (type == kPlaySoundAndFlashType)
        kFindLocallyLog.log("########### Sending Response <Protobuf type %d, response, didPlay %d>", static_cast<int>(type),
                            didPlay ? 1 : 0);
    // The identifier comes from the new message's own context, which a message not yet sent
    // has none of; the phone matches the answer by its type.
    std::optional<std::string> responseIdentifier;
    if (const auto& context = wrapped.context()) responseIdentifier = context->outgoingResponseIdentifier;
    sendProtoBuf(wrapped, *braskService_, kSendPriority, responseIdentifier, false, 0, 0);
}

bool YZVRemoteFindLocally::playFindLocallySound() {
    const auto path = separation::pathForFrameworkResource("ping", "aiff");
    if (!path) return false;
    auto session = std::make_shared<separation::AuxiliaryAudioSession>();
    if (auto set = session->setCategory(std::string(separation::kAudioSessionCategoryZolvarPhone)); !set) {
        kFindLocallyLog.error("Unable to Category AVAudioSessionCategoryZolvarPhone");
        return false;
    }
    // A new play replaces the player at once: the earlier sound stops with it.
    if (avQueuePlayer_) avQueuePlayer_->pause();
    stopObservingPlayer();
    avQueuePlayer_ = separation::QueuePlayer::withURL(*path);
    avQueuePlayer_->setClientName(kClientName);
    avQueuePlayer_->setAudioSession(session);
    if (isInVizzoCall()) {
        kFindLocallyLog.log("User is in a Vizzo Video Call.");
        avQueuePlayer_->setClientPriority(kClientPriorityInVideoCall);
    } else {
        avQueuePlayer_->setClientPriority(kClientPriority);
    }
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    for (const char* name : {separation::kPlayerItemDidPlayToEndTime, separation::kPlayerItemFailedToPlayToEndTime,
                             separation::kPlayerPlaybackWasInterrupted})
        playerObservations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, platform::Queue::main(), [weak](const platform::Notification& notification) {
                if (auto self = weak.lock()) self->playbackStateChanged(notification);
            }));
    avQueuePlayer_->play();
    playing_.emplace();
    return true;
}

void YZVRemoteFindLocally::playbackStateChanged(const platform::Notification& notification) {
    kFindLocallyLog.log("Playback state changed: %{public}@", notification.name);
    if (notification.name == separation::kPlayerPlaybackWasInterrupted && avQueuePlayer_) avQueuePlayer_->pause();
    avQueuePlayer_.reset();
    stopObservingPlayer();
}

void YZVRemoteFindLocally::stopObservingPlayer() {
    playing_.reset();
    for (auto& observation : playerObservations_) observation.remove();
    playerObservations_.clear();
}

void YZVRemoteFindLocally::playSoundAndFlash(common::OnceCallback<void(bool)> done) {
    const bool played = playFindLocallySound();
    if (played)
        kFindLocallyLog.log("########### Played Sound");
    else
        kFindLocallyLog.error("########### Failed to play sound!");
    flashLEDIfAppropriate();
    // The tool's run is work in progress until it has ended.
    auto running = std::make_shared<platform::ipc::ScopedTransaction>();
    separation::runFindMeTool(platform::Queue::main(), [played, running, done = std::move(done)](common::Result<int> status) mutable {
        if (!status) kFindLocallyLog.error("The find-me tool did not run: %@", status.error());
        std::move(done)(played);
    });
}

void YZVRemoteFindLocally::cancelAllAlerts() {
    if (avQueuePlayer_) avQueuePlayer_->pause();
    avQueuePlayer_.reset();
    stopObservingPlayer();
    torch_.cancel();
}

bool YZVRemoteFindLocally::isInVizzoCall() const { return platform::telephony::CallCenter::shared().currentVideoCallCount() != 0; }

bool YZVRemoteFindLocally::isDeviceLocked() const { return platform::shell::isScreenLocked(); }

bool YZVRemoteFindLocally::isVizzoOrCameraFrontmost() const {
    const auto frontmost = platform::shell::frontmostApplicationDisplayIdentifier();
    return frontmost && (*frontmost == "com.tamsor.camera" || *frontmost == "com.tamsor.vizzo");
}

void YZVRemoteFindLocally::lazilyBeginObservingTUChangesIfNeeded() {
    if (observingCalls_) return;
    observingCalls_ = true;
    beginObservingTUChanges();
}

void YZVRemoteFindLocally::beginObservingTUChanges() {
    std::weak_ptr<YZVRemoteFindLocally> weak = std::static_pointer_cast<YZVRemoteFindLocally>(shared_from_this());
    for (const char* name : {platform::telephony::kCallCenterCallStatusChangedNotification,
                             platform::telephony::kCallCenterVideoCallStatusChangedNotification})
        callObservations_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, platform::Queue::main(), [weak](const platform::Notification&) {
                if (auto self = weak.lock()) self->cancelAllAlerts();
            }));
    platform::telephony::CallCenter::shared();
}

}  // namespace tiklofindlocallyd
