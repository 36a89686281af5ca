// The phone's about page: counts, free space and battery state.
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/messages/systemsettings/SystemSettingsAbout.msg.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/medialibrary/MediaLibrary.h"
#include "platform/photolibrary/PhotoLibrary.h"

namespace tiklosystemsettingsd {

void YSSBraskServer::handleAboutInfoReqMsg(const pairedmessaging::Envelope& envelope) {
    if (!wynService().decodeRequest<systemsettings::YSSAboutInfoReqMsg>(envelope)) return;
    wynService().respondOn(aboutInfoQueue_, envelope, true, []() -> std::shared_ptr<platform::pb::Message> {
        auto response = std::make_shared<systemsettings::YSSAboutInfoRespMsg>();
        std::uint64_t apps = 0;
        platform::appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
            platform::appregistry::BundleKind::Installed, [&](const platform::appregistry::ApplicationProxy& app, bool&) {
                if (app.applicationType.value_or("") == platform::appregistry::kUserApplicationType) ++apps;
            });
        response->setNumberOfApps(apps);
        std::uint64_t songs = 0;
        if (auto library = platform::medialibrary::MediaLibrary::sharedLibrary())
            songs = (*library)->countOfLocalTracks(platform::medialibrary::kMediaTypeMusic).value_or(0);
        response->setNumberOfSongs(songs);

        // The count lands on a queue of its own and is read back there after the bounded wait.
        struct Count {
            std::optional<std::uint64_t> value;
        };
        auto count = std::make_shared<Count>();
        auto done = std::make_shared<platform::Semaphore>(0);
        const auto queue = platform::Queue::serial("");
        platform::photolibrary::getPhotosAndVideosCount([queue, count, done](std::optional<std::uint64_t> number) {
            queue.async([count, done, number] {
                count->value = number;
                done->signal();
            });
        });
        if (!done->waitFor(usageGatherTimeout())) kYSSLog.log("The photo count did not come within the gather time-out");
        queue.sync([&] {
            if (count->value) response->setNumberOfPhotos(*count->value);
        });

        auto& device = platform::device::Device::shared();
        auto disk = device.property("DiskUsage");
        const common::Value* available = disk ? disk->find("kMGQDiskUsageAmountDataAvailable") : nullptr;
        response->setAvailableStorageInBytes(available ? available->asUInt64().value_or(0) : 0);
        auto capacity = device.property("BatteryCurrentCapacity");
        response->setBatteryCurrentCapacity(capacity ? capacity->asUInt64().value_or(0) : 0);
        auto charging = device.property("BatteryIsCharging");
        response->setBatteryIsCharging(charging && charging->asBool().value_or(false));
        kYSSLog.log("Replying: %@", response->description());
        return response;
    });
}

}  // namespace tiklosystemsettingsd
