/*
 * Adds a phone to the booted test device, so that a test can drive the daemon's face sync from
 * both ends. SetUp boots the device first and then starts the phone's service, which reports to
 * phone_ on phoneQueue_; TearDown takes them down in the opposite order. Tests set and read the
 * phone's state through phone_.
 */
#pragma once
// A booted device with the paired-device link, and the phone's end of the clock-face sync
// channel attached to it (test/SyncPhone.h's phone).

#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "daemons/tiklotimekitd/YTKDCompanionSyncWrapper.h"
#include "daemons/tiklotimekitd/test/SyncPhone.h"
#include "daemons/tiklotimekitd/test/TimeKitDevice.h"
#include "platform/testkit/PhoneSyncService.h"

namespace tiklotimekitd::testing {

class PhoneSyncDevice : public TimeKitDevice {
protected:
    // withCompanion is static because it runs before the base class, and so this object, is
    // constructed.
    PhoneSyncDevice() : TimeKitDevice(withCompanion()) {}
    static platform::testkit::DeviceOptions withCompanion() {
        auto options = TimeKitDevice::options();
        options.companion = true;
        options.linkComponents = true;
        return options;
    }
    void SetUp() override {
        TimeKitDevice::SetUp();
        phoneService_ = platform::testkit::startPhoneSyncService(std::string(kClockFaceSyncService), false, phone_, phoneQueue_);
        ASSERT_TRUE(phoneService_);
    }
    void TearDown() override {
        // The daemon's log is printed only for a failed test, and before the shutdown below.
        if (HasFailure()) std::cerr << "tiklotimekitd:\n" << jobLog() << "\n";
        phoneService_.reset();
        device_.shutdown();
    }
    bool logged(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return device_.waitForLogLine(device_.jobLog(kJob), text, timeout);
    }

    std::shared_ptr<Phone> phone_ = std::make_shared<Phone>();
    platform::Queue phoneQueue_ = platform::Queue::serial("test.phone");
    // Declared last so that it is destroyed before the queue and the delegate it was given.
    std::unique_ptr<sync::SyncService> phoneService_;
};

}  // namespace tiklotimekitd::testing
