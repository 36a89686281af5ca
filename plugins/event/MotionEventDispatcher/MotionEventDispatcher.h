#pragma once
// Forwards the device's motion activity to the HID services that ask for it: every service
// carrying "MotionActivityInterested" gets each update as a dictionary in its property
// "MotionActivityDispatch". Registers no launch events.
//
// Confined to the dispatch queue given at start (the module's queue); the set-up in
// startListeningWithDispatchQueue() runs on the caller's thread before any handler can. The
// motion side may fail at start and is retried on each location-daemon registration.

#include <memory>
#include <set>

#include "platform/dispatch/Queue.h"

namespace platform::device {
class Device;
class NotifierObservation;
}  // namespace platform::device
namespace platform::hid {
class HidEventSystemClient;
class HidServiceClient;
}  // namespace platform::hid
namespace platform::motion {
class MotionActivityManager;
struct MotionActivity;
}  // namespace platform::motion

class MotionEventDispatcher {
public:
    // `device` holds the HID services, the motion updates and the notifications; it must
    // outlive the dispatcher.
    explicit MotionEventDispatcher(platform::device::Device& device);
    ~MotionEventDispatcher();

    bool startListeningWithDispatchQueue(platform::Queue queue);
    // The location daemon registered: motion may be available now.
    void handleLocationNotification();

private:
    bool initializeMotion();
    void addService(std::shared_ptr<platform::hid::HidServiceClient> service);
    bool listenForHIDServices();
    void stopListeningForMotion();
    void stopListeningForHID();
    void dispatch(const platform::motion::MotionActivity& activity);

    platform::device::Device& device_;
    bool listeningForServices_ = false;
    bool listeningForMotion_ = false;
    std::set<std::shared_ptr<platform::hid::HidServiceClient>> listeningServices_;
    std::unique_ptr<platform::hid::HidEventSystemClient> eventSystem_;
    platform::Queue operationQueue_;
    std::unique_ptr<platform::motion::MotionActivityManager> motionActivityManager_;
    platform::Queue dispatchQueue_;
    std::unique_ptr<platform::device::NotifierObservation> locationObservation_;
};
