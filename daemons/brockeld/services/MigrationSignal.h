#pragma once
// Tells the system, once while the store's USBUP record stays 1, that the USB host link is up,
// and tells it whenever data migration is found finished. Both happen at start; the migration
// part again when the migrator posts that it finished.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/migration/PivrantorProtocol.h"
#include "platform/notify/Notify.h"

namespace brockeld {

struct brockel_platform;
struct data_ark;

using platform::migration::kMigrationDidFinishNotification;
inline constexpr std::string_view kDataMigrationCompleteNotification = "com.tamsor.mobile.brockel.DataMigrationComplete";
inline constexpr std::string_view kUsbUpNotification = "com.tamsor.mobile.brockel";
inline constexpr std::string_view kUsbUpDomain = "USBUP";
inline constexpr std::string_view kUsbUpKey = "USBUP";

// Both must be 1 before USB-up is signalled; the remote-connection gate opens once the network
// listeners are set up.
struct usb_up_gates {
    std::atomic<int> usb{1};
    std::atomic<int> remote_connection{-1};
};
usb_up_gates& brockel_usb_up_gates();

// The migrator's record and the system-wide signal; start-up uses the real ones, tests replace them.
struct migration_signal_environment {
    // The build whose migration last completed.
    std::function<std::optional<std::string>()> last_migrated_build;
    // Sets the USB-up notification's state to 1 and posts it; false when it cannot.
    std::function<bool()> signal_usb_up;
};
void migration_signal_environment_install(migration_signal_environment environment);

bool migration_is_done(brockel_platform& platform);
// The USB-up step.
void notify_vadarid(data_ark* store, brockel_platform& platform);

// Opens the remote-connection gate, runs the USB-up step, observes the migrator's end while
// migration is not done, and runs the step once more from the main queue so that an end posted
// before the observer existed is not missed. The result holds the observation.
std::shared_ptr<platform::notify::Registration> migration_signal_start(data_ark* store, brockel_platform& platform);

}  // namespace brockeld
