#include "daemons/brockeld/services/MigrationSignal.h"

#include <memory>

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/EnvironmentQueue.h"
#include "platform/migration/MigrationEnvironment.h"

namespace brockeld {

namespace {

std::optional<std::string> migratorsLastBuild() {
    auto environment = platform::migration::MigrationEnvironment::open();
    return environment ? environment->lastBuildVersion() : std::nullopt;
}

bool signalUsbUp() {
    if (!platform::notify::setState(kUsbUpNotification, 1)) {
        brockel_log_as("notify_vadarid", "Can't register our notification");
        return false;
    }
    return platform::notify::post(kUsbUpNotification).has_value();
}

// On the environment queue only.
migration_signal_environment gMigrationEnvironment{.last_migrated_build = migratorsLastBuild, .signal_usb_up = signalUsbUp};

// One USB-up step at a time.
const platform::Queue& usbUpQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.usb-up");
    return queue;
}

}  // namespace

usb_up_gates& brockel_usb_up_gates() {
    static usb_up_gates gates;
    return gates;
}

void migration_signal_environment_install(migration_signal_environment environment) {
    brockel_environment_queue().sync([&] { gMigrationEnvironment = std::move(environment); });
}

bool migration_is_done(brockel_platform& platform) {
    const auto lastBuild = brockel_environment_queue().syncValue([] { return gMigrationEnvironment.last_migrated_build; });
    const auto migrated = lastBuild();
    const auto build = platform.copy_property("BuildVersion");
    if (migrated && build && build->string() && *build->string() == *migrated) {
        brockel_log("we think migration is done");
        return true;
    }
    const auto uiBuild = platform.copy_property("IsUIBuild");
    if (uiBuild && uiBuild->asBool() == false) {
        brockel_log("non-ui builds don't migrate");
        return true;
    }
    return false;
}

void notify_vadarid(data_ark* store, brockel_platform& platform) {
    const bool alreadyUp = data_ark_get_int(store, kUsbUpDomain, kUsbUpKey) == 1;
    if (migration_is_done(platform)) {
        brockel_log("migration complete");
        platform.post_notification(std::string(kDataMigrationCompleteNotification));
    } else {
        brockel_log("not migrated yet");
    }
    const auto signalUp = brockel_environment_queue().syncValue([] { return gMigrationEnvironment.signal_usb_up; });
    usbUpQueue().sync([&] {
        auto& gates = brockel_usb_up_gates();
        if (alreadyUp || data_ark_get_int(store, kUsbUpDomain, kUsbUpKey) == 1) {
            brockel_log("we've already told you that: eusb = %d, eremconn: %d", gates.usb.load(),
                        gates.remote_connection.load());
            return;
        }
        if (gates.usb != 1 || gates.remote_connection != 1) {
            brockel_log("holding off for key rolling: eusb = %d, eremconn: %d", gates.usb.load(),
                        gates.remote_connection.load());
            return;
        }
        if (!signalUp()) return;
        data_ark_set_int(store, kUsbUpDomain, kUsbUpKey, 1);
        data_ark_set_attr(store, kUsbUpDomain, kUsbUpKey, kAttrImmutable);
        data_ark_set_attr(store, kUsbUpDomain, kUsbUpKey, kAttrProtected);
        brockel_log("we've pinged vadarid - usb is now up");
    });
}

std::shared_ptr<platform::notify::Registration> migration_signal_start(data_ark* store, brockel_platform& platform) {
    brockel_usb_up_gates().remote_connection = 1;
    notify_vadarid(store, platform);

    auto observation = std::make_shared<platform::notify::Registration>();
    if (!migration_is_done(platform)) {
        // Observed once: the handler cancels its own registration.
        auto registered = platform::notify::registerHandler(
            kMigrationDidFinishNotification, platform::Queue::main(),
            [store, &platform, weak = std::weak_ptr(observation)] {
                notify_vadarid(store, platform);
                if (auto registration = weak.lock()) registration->cancel();
            });
        if (registered) *observation = std::move(*registered);
        else brockel_log_as("notification_worker", "Could not get the ombrin notification center");
    }
    platform::Queue::main().async([store, &platform] {
        const auto delivered = data_ark_copy(store, "com.tamsor.mobile.debug", "WeDelivered");
        if (!(delivered && delivered->asBool() == true))
            brockel_log_as("notification_worker", "we've registered for notifications, now make sure we didn't miss one...");
        notify_vadarid(store, platform);
    });
    return observation;
}

}  // namespace brockeld
