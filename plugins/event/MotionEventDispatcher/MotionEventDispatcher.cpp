#include "MotionEventDispatcher.h"

#include "common/log/Log.h"
#include "platform/device/Device.h"
#include "platform/hid/HidEventSystemClient.h"
#include "platform/motion/MotionActivityManager.h"

namespace {

const common::Log kMotionEventDispatcherLog{"com.tamsor.MotionEventDispatcher", "default"};

constexpr const char* kLocationRegistration = "com.tamsor.locusd.registration";
constexpr const char* kInterestedProperty = "MotionActivityInterested";
constexpr const char* kDispatchProperty = "MotionActivityDispatch";

}  // namespace

MotionEventDispatcher::MotionEventDispatcher(platform::device::Device& device) : device_(device) {}

MotionEventDispatcher::~MotionEventDispatcher() {
    stopListeningForHID();
    stopListeningForMotion();
    locationObservation_.reset();
}

bool MotionEventDispatcher::startListeningWithDispatchQueue(platform::Queue queue) {
    if (listeningForServices_) {
        kMotionEventDispatcherLog.log("MotionEventDispatcher: Already listening");
        return false;
    }
    // Delivered on the dispatch queue, where the motion state lives. The observation is a
    // member, so its handler never outlives the dispatcher.
    auto observation = device_.notifier().observe(kLocationRegistration, queue, [this] { handleLocationNotification(); });
    if (observation) locationObservation_ = std::move(*observation);
    else kMotionEventDispatcherLog.error("MotionEventDispatcher: Couldn't observe %{public}s: %@", kLocationRegistration, observation.error());
    dispatchQueue_ = std::move(queue);
    listeningServices_.clear();
    listeningForServices_ = listenForHIDServices();
    if (!listeningForServices_) {
        stopListeningForHID();
        locationObservation_.reset();
        return false;
    }
    listeningForMotion_ = initializeMotion();
    return true;
}

bool MotionEventDispatcher::listenForHIDServices() {
    eventSystem_ = platform::hid::HidEventSystemClient::create(device_);
    if (!eventSystem_) {
        kMotionEventDispatcherLog.error("MotionEventDispatcher: Unable to create eventsystem");
        return false;
    }
    eventSystem_->scheduleWithQueue(dispatchQueue_);
    eventSystem_->setMatching({{kInterestedProperty, true}});
    // The event system client is a member and stops calling before the dispatcher goes.
    eventSystem_->registerDeviceMatching([this](std::shared_ptr<platform::hid::HidServiceClient> service) {
        dispatchQueue_.async([this, service = std::move(service)]() mutable { addService(std::move(service)); });
    });
    for (auto& service : eventSystem_->copyServices()) addService(std::move(service));
    return true;
}

void MotionEventDispatcher::addService(std::shared_ptr<platform::hid::HidServiceClient> service) {
    listeningServices_.insert(service);
    std::weak_ptr<platform::hid::HidServiceClient> weak = service;
    service->registerRemovalHandler([this, weak] {
        dispatchQueue_.async([this, weak] {
            if (auto gone = weak.lock()) listeningServices_.erase(gone);
            kMotionEventDispatcherLog.log("MotionEventDispatcher: Service removed");
        });
    });
    kMotionEventDispatcherLog.log("MotionEventDispatcher: Service added");
}

bool MotionEventDispatcher::initializeMotion() {
    if (listeningForMotion_) return true;
    if (!platform::motion::MotionActivityManager::isActivityAvailable()) {
        kMotionEventDispatcherLog.log("MotionEventDispatcher: CFMotion not available");
        return false;
    }
    operationQueue_ = platform::Queue::serial("com.tamsor.MotionEventDispatcher.motion");
    motionActivityManager_ = std::make_unique<platform::motion::MotionActivityManager>();
    // The manager is a member; stopping it waits out a running handler.
    auto started = motionActivityManager_->startActivityUpdates(
        operationQueue_, [this](const platform::motion::MotionActivity& activity) {
            dispatchQueue_.async([this, activity] { dispatch(activity); });
        });
    if (!started) {
        kMotionEventDispatcherLog.error("MotionEventDispatcher: Couldn't start motion activity updates: %@", started.error());
        motionActivityManager_.reset();
        return false;
    }
    return true;
}

void MotionEventDispatcher::handleLocationNotification() {
    kMotionEventDispatcherLog.log("MotionEventDispatcher: received notification from locusd");
    listeningForMotion_ = initializeMotion();
}

void MotionEventDispatcher::dispatch(const platform::motion::MotionActivity& activity) {
    if (activity.confidence < 0 || activity.confidence > 2) {
        kMotionEventDispatcherLog.log("MotionEventDispatcher: Invalid confidence value %u", static_cast<unsigned>(activity.confidence));
        return;
    }
    common::Value value(common::Dictionary{{"stationary", activity.stationary},
                                           {"walking", activity.walking},
                                           {"running", activity.running},
                                           {"automotive", activity.automotive},
                                           {"unknown", activity.unknown},
                                           {"startDate", activity.startDate},
                                           {"confidence", common::Value::int32(static_cast<std::int32_t>(activity.confidence))}});
    for (const auto& service : listeningServices_) {
        if (!service->setProperty(kDispatchProperty, value)) kMotionEventDispatcherLog.log("MotionEventDispatcher: Couldn't dispatch motion activity");
    }
}

void MotionEventDispatcher::stopListeningForMotion() {
    if (motionActivityManager_) motionActivityManager_->stopActivityUpdates();
    motionActivityManager_.reset();
    operationQueue_ = {};
    listeningForMotion_ = false;
}

void MotionEventDispatcher::stopListeningForHID() {
    if (eventSystem_) {
        if (listeningForServices_) {
            eventSystem_->unscheduleFromQueue();
            eventSystem_->unregisterDeviceMatching();
        }
        eventSystem_.reset();
    }
    listeningServices_.clear();
    listeningForServices_ = false;
}
