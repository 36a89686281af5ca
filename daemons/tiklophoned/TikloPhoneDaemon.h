#pragma once
// tiklophoned's principal object: the store delegate, the replication with the phone, the
// notifier and the client subscriber set, made once by run() and kept for the process's life,
// and the voicemail client service "com.tamsor.tiklophone.server" (admitted by the boolean
// entitlement of the same name).

#include <memory>
#include <string_view>

#include "daemons/tiklophoned/TikloTelephonyUtilitiesSubscriber.h"
#include "daemons/tiklophoned/VoicemailBraskReplication.h"
#include "daemons/tiklophoned/VoicemailStoreDelegate.h"
#include "platform/ipc/Listener.h"

namespace tiklophoned {

inline constexpr std::string_view kVoicemailServiceName = "com.tamsor.tiklophone.server";
inline constexpr std::string_view kVoicemailClientEntitlement = "com.tamsor.tiklophone.server";
inline constexpr std::string_view kDatabaseAvailableNotification = "TikloVMDatabaseAvailableNotification";

class TikloPhoneDaemon {
public:
    static TikloPhoneDaemon& shared();
    // Makes the objects, listens, posts the availability notice and runs the main loop; 1 when
    // the service cannot be made.
    static int run();

    YPHVoicemailNotifier& notifier() { return *notifier_; }
    TikloTelephonyUtilitiesSubscriber& subscribers() { return subscribers_; }
    VoicemailBraskReplication& replication() { return *replication_; }

private:
    TikloPhoneDaemon() = default;
    bool listen();
    void accept(platform::ipc::Connection connection);
    void handleRequest(const platform::ipc::Connection& connection, const platform::ipc::Message& message);

    std::shared_ptr<VoicemailStoreDelegate> storeDelegate_;
    std::shared_ptr<VoicemailBraskReplication> replication_;
    std::unique_ptr<YPHVoicemailNotifier> notifier_;
    TikloTelephonyUtilitiesSubscriber subscribers_;
    platform::ipc::Listener listener_;
};

}  // namespace tiklophoned
