#pragma once
// The phone's end of a sync service on a booted device with the paired-device link. The link
// daemon is a job of the booted launcher, so its phone side listens a moment after boot.

#include <memory>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "platform/companionsync/SyncService.h"
#include "platform/testkit/Processes.h"

namespace platform::testkit {

// Null when the link's phone side never listened or the service never resumed.
inline std::unique_ptr<companionsync::SyncService> startPhoneSyncService(std::string service, bool asMasterStore,
                                                                         std::weak_ptr<companionsync::SyncServiceDelegate> delegate,
                                                                         Queue queue) {
    std::unique_ptr<companionsync::SyncService> phone;
    if (!waitUntil([&] {
            phone = companionsync::SyncService::onPhoneSide(common::fs::platformStateDir() / "companion-phone", service, 0, asMasterStore, {});
            return phone != nullptr;
        }))
        return nullptr;
    phone->setDelegate(std::move(delegate), std::move(queue));
    if (!waitUntil([&] { return phone->resume().has_value(); })) return nullptr;
    return phone;
}

}  // namespace platform::testkit
