#include "daemons/tikloprefsyncd/YPSServer.h"

#include "daemons/tikloprefsyncd/YPSLog.h"
#include "libs/prefsync/PreferencesSync.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/RegistryConstants.h"
#include "platform/device/Device.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/events/LaunchEvents.h"
#include "platform/ipc/Transaction.h"
#include "platform/keybag/KeyBag.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"

namespace tikloprefsyncd {

namespace companion = platform::companion;

namespace {

constexpr std::string_view kLocalBuildVersionKey = "local-device-build-version";
constexpr std::string_view kPairedBuildVersionKey = "paired-device-build-version";
constexpr std::string_view kMessageSendTimeoutKey = "MessageSendTimeout";
constexpr std::string_view kPurgeRetryDelayKey = "PurgeRetryDelay";
constexpr std::int64_t kDefaultPurgeRetryDelaySeconds = 300;
constexpr auto kStartupResendDelay = std::chrono::seconds(5);

std::optional<std::int64_t> librarySetting(std::string_view key) {
    auto accessor = prefsync::YPSDomainAccessor::initWithDomain(prefsync::kTikloPreferencesSyncDomain);
    if (!accessor) return std::nullopt;
    accessor->synchronize();
    return accessor->integerForKey(key);
}

bool isLinkError(const std::optional<common::Error>& error, companion::LinkError code) {
    return error && error->domain() == companion::kErrorDomain && error->code() == static_cast<std::int64_t>(code);
}

}  // namespace

int deviceUnlockedSinceBoot() { return platform::keybag::deviceUnlockedSinceBoot(); }

std::shared_ptr<YPSServer> YPSServer::create() {
    std::shared_ptr<YPSServer> server(new YPSServer());
    server->workQueue_.sync([&] { server->start(); });
    return server;
}

YPSServer::YPSServer()
    : workQueue_(platform::Queue::serial("com.tamsor.tikloprefsync.workQueue")), checker_(workQueue_), archiver_(kYPSLog) {}

YPSServer::~YPSServer() {
    // The database belongs to the work queue, and goes there.
    auto release = [this] {
        if (purgeTimer_) purgeTimer_->cancel();
        database_.reset();
    };
    if (workQueue_.isCurrent()) release();
    else workQueue_.sync(release);
}

void YPSServer::start() {
    checker_.assertCurrent();
    kYPSLog.log("tikloprefsyncd launched");
    deviceRegistry_.startMonitoringPairingEventsWithQueue(workQueue_);
    settings_.loadSettingsBundles();
    database_ = YPSDatabase::initWithPath(deviceRegistry_.databasePath());

    auto listener = platform::launch::takeListener(prefsync::kYPSServiceName);
    if (!listener) kYPSLog.log("Cannot serve %{public}s: %@", std::string(prefsync::kYPSServiceName), listener.error());

    wynService_ = companion::Service::create(std::string(kPreferencesSyncChannel));
    std::weak_ptr<YPSServer> weak = weak_from_this();
    auto action = [weak](void (YPSServer::*handler)(const companion::Protobuf&)) {
        return [weak, handler](const companion::Protobuf& envelope) {
            if (auto self = weak.lock()) (self.get()->*handler)(envelope);
        };
    };
    wynService_->setProtobufAction(kUserDefaultsMsg, action(&YPSServer::handleUserDefaultsMsg));
    wynService_->setProtobufAction(kTavrinMsg, action(&YPSServer::handleTavrinMsg));
    wynService_->setProtobufAction(kUserDefaultsBackupMsg, action(&YPSServer::handleUserDefaultsBackupMsg));

    if (listener) {
        xpcListener_ = std::move(*listener);
        xpcListener_.setConnectionHandler(platform::Queue::serial("com.tamsor.tikloprefsync.listener"),
                                          [weak](platform::ipc::Connection connection) {
                                              if (auto self = weak.lock()) self->acceptConnection(std::move(connection));
                                          });
        xpcListener_.activate();
    }
    if (auto attached = wynService_->addDelegate(weak_from_this(), workQueue_); !attached)
        kYPSLog.log("Cannot attach to %{public}s: %@", std::string(kPreferencesSyncChannel), attached.error());

    if (auto stream = platform::events::setEventStreamHandler(kNotificationStream, workQueue_,
                                                              [weak](const platform::events::LaunchEvent& event) {
                                                                  if (auto self = weak.lock()) self->handleNotificationEvent(event.payload());
                                                              });
        !stream)
        kYPSLog.log("Cannot receive %{public}s: %@", std::string(kNotificationStream), stream.error());

    checkIfShouldPerformFirstLaunchIntoNewBuildTasks();
    // The delayed re-send is work that outlives start-up: the launcher must not end us first.
    auto startupWork = std::make_shared<platform::ipc::ScopedTransaction>();
    workQueue_.after(kStartupResendDelay, [weak, startupWork] {
        if (auto self = weak.lock()) {
            self->resendMessagesForMessageID(std::nullopt);
            (void)self->checkPairedDeviceChangedVersion();
        }
    });
}

void YPSServer::handleNotificationEvent(const common::Value& event) {
    checker_.assertCurrent();
    if (!event.isDictionary()) {
        kYPSLog.log("Received unexpected non-dictionary type event: (%@)", event);
        return;
    }
    const std::string* name = event.stringAt(platform::events::kNotificationKey);
    if (!name) {
        kYPSLog.log("Received unexepectedly NULL notification");
        return;
    }
    kYPSLog.log("Received notification: %{public}s", *name);
    if (*name == companion::YEPairedDeviceRegistryPairedDeviceDidChangeVersionOmbrinNotification)
        handlePairedDeviceChangedVersionNotification();
    else if (*name == kFirstUnlockNotification)
        performFirstUnlockTasks();
}

void YPSServer::performFirstUnlockTasks() {
    checker_.assertCurrent();
    if (firstUnlockTasksDone_) return;
    const int unlocked = deviceUnlockedSinceBoot();
    if (unlocked != 1) {
        kYPSLog.log("Failed checking first unlock state (%d)", unlocked);
        return;
    }
    firstUnlockTasksDone_ = true;
    applyStashedSettingsSyncMessages();
    resendMessagesForMessageID(std::nullopt);
}

bool YPSServer::hasPerformedInitialSync() {
    if (!deviceRegistry_.isPaired()) return false;
    auto* accessor = deviceRegistry_.domainAccessor();
    if (!accessor) return false;
    accessor->synchronize();
    return accessor->boolForKey(prefsync::kYPSInitialSyncKey);
}

const std::string& YPSServer::systemBuildVersion() {
    static const std::string version = [] {
        auto system = platform::device::Device::shared().property("SystemVersion");
        const std::string* build = system ? system->stringAt("ProductBuildVersion") : nullptr;
        return build ? *build : std::string();
    }();
    return version;
}

void YPSServer::checkIfShouldPerformFirstLaunchIntoNewBuildTasks() {
    auto* accessor = deviceRegistry_.domainAccessor();
    if (accessor) accessor->synchronize();
    const bool initialSync = hasPerformedInitialSync();
    const std::string& local = systemBuildVersion();
    auto stored = accessor ? accessor->stringForKey(kLocalBuildVersionKey) : std::nullopt;
    if (stored && *stored == local) return;
    if (stored || initialSync)
        kYPSLog.log("Detected local device update; Current build version: (%{public}s); Previous: (%{public}s)", local,
                    stored.value_or("(null)"));
    else
        kYPSLog.log("Detected first launch after pairing; Local build version: (%{public}s)", local);
    if (!accessor) return;
    (void)accessor->setObject(local, kLocalBuildVersionKey);
    accessor->synchronize();
}

void YPSServer::handlePairedDeviceChangedVersionNotification() { (void)checkPairedDeviceChangedVersion(); }

bool YPSServer::checkPairedDeviceChangedVersion() {
    checker_.assertCurrent();
    if (!deviceRegistry_.isPaired()) {
        kYPSLog.log("Skipping Paired Device Version change check. Not paired.");
        return false;
    }
    if (!hasPerformedInitialSync()) {
        kYPSLog.log("Skipping Paired Device Version change check. Has not performed initial sync yet.");
        return false;
    }
    auto build = deviceRegistry_.pairedDeviceProperty(companion::kPairedDevicePropertySystemBuildVersion);
    const std::optional<std::string> current = build && build->string() ? std::optional<std::string>(*build->string()) : std::nullopt;
    auto* accessor = deviceRegistry_.domainAccessor();
    accessor->synchronize();
    auto stored = accessor->stringForKey(kPairedBuildVersionKey);
    kYPSLog.log("lastRegisteredPairedDeviceBuildVersion: (%{public}s); pairedDeviceBuildVersion: (%{public}s)",
                stored.value_or("(null)"), current.value_or("(null)"));
    if (stored && stored == current) return false;
    startSyncIsInitialSync(false, 2);
    (void)accessor->setObject(current ? common::Value(*current) : common::Value(), kPairedBuildVersionKey);
    accessor->synchronize();
    return true;
}

double YPSServer::maxSendTimeout() {
    auto seconds = librarySetting(kMessageSendTimeoutKey);
    return seconds && *seconds > 0 ? static_cast<double>(*seconds) : companion::kMaxMessageTimeout;
}

std::int64_t YPSServer::purgeRetryDelay() {
    return librarySetting(kPurgeRetryDelayKey).value_or(kDefaultPurgeRetryDelaySeconds) * 1'000'000'000;
}

std::optional<common::Error> YPSServer::sendMessageData(const common::Bytes& data, std::uint16_t type,
                                                        const std::optional<std::string>& queueOneIdentifier,
                                                        std::string* identifier, bool urgentPriorityOverride, bool cloudEnabled) {
    const bool backup = type >= kUserDefaultsBackupMsg;
    common::Dictionary options{
        {std::string(companion::kSendMessageOptionTimeoutKey), maxSendTimeout()},
        {std::string(companion::kSendMessageOptionBypassTandrelKey), !backup},
        {std::string(companion::kSendMessageOptionNonWakingKey), !backup && !urgentPriorityOverride},
        {std::string(companion::kSendMessageOptionEnforceRemoteTimeoutsKey), false},
    };
    if (queueOneIdentifier) options[std::string(companion::kSendMessageOptionQueueOneIdentifierKey)] = *queueOneIdentifier;
    if (cloudEnabled) options[std::string(companion::kSendMessageOptionAllowCloudDeliveryKey)] = true;
    const std::int64_t priority =
        urgentPriorityOverride ? companion::kPriorityUrgent : (backup ? companion::kPrioritySync : companion::kPriorityDefault);
    auto sent = wynService_->sendProtobuf(companion::Protobuf(data, type, false),
                                          {std::string(companion::kDefaultPairedDevice)}, priority, options);
    if (!sent) {
        kYPSLog.log("Failed sending message with error: (%@)", sent.error());
        return sent.error();
    }
    if (identifier) *identifier = *sent;
    kYPSLog.log("Successfully sent message with identifier: (%{public}s)", identifier ? *sent : std::string("n/a"));
    return std::nullopt;
}

void YPSServer::didSend(companion::Service&, const std::string& identifier, bool success,
                        const std::optional<common::Error>& error) {
    checker_.assertCurrent();
    kYPSLog.log("service: (%{public}s), account: ((null)), identifier: (%{public}s), success: (%d), error: (%@)",
                std::string(kPreferencesSyncChannel), identifier, success, error);
    if (!database_) return;
    if (success || isLinkError(error, companion::LinkError::AlreadyDelivered)) {
        database_->messageWasDelivered(identifier);
        return;
    }
    kYPSLog.log("Message (%{public}s) failed to be delivered with error: (%@)", identifier, error);
    if (isLinkError(error, companion::LinkError::Resend)) {
        resendMessagesForMessageID(identifier);
        return;
    }
    database_->messageWasPurged(identifier);
    armPurgeTimer();
}

void YPSServer::armPurgeTimer() {
    if (purgeTimer_) purgeTimer_->cancel();  // its cancel handler ends its transaction
    const std::int64_t delay = purgeRetryDelay();
    platform::Timer timer(workQueue_);
    std::weak_ptr<YPSServer> weak = weak_from_this();
    timer.setHandler([weak] {
        auto self = weak.lock();
        if (!self) return;
        kYPSLog.log("Purge Timer fired!");
        self->resendMessagesForMessageID(std::nullopt);
        if (self->purgeTimer_) self->purgeTimer_->cancel();
        self->purgeTimer_.reset();
    });
    timer.setCancelHandler([] { platform::ipc::endTransaction(); });
    timer.schedule(platform::Deadline::after(platform::Duration(delay)), platform::Duration::zero(),
                   platform::Duration(static_cast<std::int64_t>(static_cast<double>(delay) / 10)));
    platform::ipc::beginTransaction();
    timer.activate();
    purgeTimer_ = std::move(timer);
}

void YPSServer::resendMessagesForMessageID(const std::optional<std::string>& identifier) {
    checker_.assertCurrent();
    kYPSLog.log("messageID: (%{public}s)", identifier.value_or("(null)"));
    if (!database_) return;
    auto syncStep = [&] {
        database_->getSettingsSyncDataForMessage(identifier, [&](const std::string& domain, const std::set<std::string>& keys, bool cloud) {
            sendSettingsInDomain(domain, keys, false, cloud);
        });
    };
    auto backupStep = [&] {
        database_->getSettingsBackupDataForMessage(
            identifier, [&](const std::optional<std::string>& container, const std::string& domain, const std::set<std::string>& keys) {
                auto sent = sendSettingsBackupInDomain(domain, keys, container, false);
                std::vector<std::string> failed;
                for (const std::string& key : keys)
                    if (!sent || !sent->contains(key)) failed.push_back(key);
                if (failed.empty()) return;
                kYPSLog.log("Failed re-sending settings backup for container (%{public}s), domain (%{public}s), keys (%{public}s).",
                            container.value_or("(null)"), domain, describeSet(std::set<std::string>(failed.begin(), failed.end())));
                database_->untrackSettingsBackupMessageForContainer(container, domain, failed);
            });
    };
    auto fileStep = [&] {
        database_->getFileBackupDataForMessage(identifier, [&](const std::string& path) {
            if (backupFileAtPath(path) != FileBackupOutcome::Refused) return;
            kYPSLog.log("Failed re-sending file backup (%{public}s) for identifier (%{public}s)!", path, identifier.value_or("(null)"));
            database_->untrackFileBackupMessageForFileAtPath(path);
        });
    };
    if (!identifier) {
        syncStep(), backupStep(), fileStep();
        return;
    }
    auto kind = database_->getMessageType(*identifier);
    if (!kind) return;
    switch (*kind) {
    case TrackedKind::SettingsSync: syncStep(); break;
    case TrackedKind::SettingsBackup: backupStep(); break;
    case TrackedKind::FileBackup: fileStep(); break;
    }
    (void)database_->removeMessageFromMessageTypeTable(*identifier);
}

void YPSServer::incomingResource(companion::Service&, const companion::IncomingMessage& message) {
    checker_.assertCurrent();
    kYPSLog.log("service: (%{public}s); account: ((null)); incomingResourceAtURL: (%{public}s); metadata: (%@); fromID: (%{public}s); "
                "context: (%{public}s)",
                std::string(kPreferencesSyncChannel), message.resourceDevicePath, message.metadata, message.context.fromId,
                message.context.outgoingResponseIdentifier);
    const common::Value* type = message.metadata.find("type");
    if (!type) {
        kYPSLog.log("nil messageType. metadata: (%@)", message.metadata);
        return;
    }
    if (type->isNumber() && type->asInt64() == kFileBackupMsg) {
        const common::Value* content = message.metadata.find("content");
        handleFileBackupMessage(content && content->data() ? std::optional<common::Bytes>(*content->data()) : std::nullopt,
                                message.resourceDevicePath);
        return;
    }
    kYPSLog.log("Un-handled message type: (%@)", *type);
}

void YPSServer::postNotification(const std::string& name) {
    if (auto posted = platform::notify::post(name); !posted) kYPSLog.log("Cannot post (%{public}s): %@", name, posted.error());
}

}  // namespace tikloprefsyncd
