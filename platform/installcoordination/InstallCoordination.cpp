#include "platform/installcoordination/InstallCoordination.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "platform/appregistry/AppRegistrySimulator.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/dispatch/Queue.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::installcoordination {

namespace {

const common::Log kLog{"com.tamsor.platform.installcoordination", "coordinator"};

// Where promised assets are extracted, one folder per transfer.
constexpr const char* kStagingFolder = "/private/var/mobile/Library/Caches/com.tamsor.installcoordination";
// kestord's package type of a removable system app.
constexpr std::string_view kSystemPackageType = "System";

const sharedstate::SharedStateFile& record() {
    static const sharedstate::SharedStateFile file("installcoordination", "coordinators.plist");
    return file;
}

const Queue& coordinationQueue() {
    static const Queue* const queue = new Queue(Queue::serial("com.tamsor.platform.installcoordination"));
    return *queue;
}

common::Error coordinationError(CoordinationError code, std::string description) {
    return common::Error(std::string(kErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

common::Value& coordinators(common::Dictionary& state) {
    common::Value& table = state["Coordinators"];
    if (!table.isDictionary()) table = common::Dictionary{};
    return table;
}

// The process's observers, by coordinator.
struct Observers {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<CoordinatorObserver>> byCoordinator;

    static Observers& shared() {
        static Observers* const observers = new Observers();  // lives for the process
        return *observers;
    }
    void set(const std::string& uuid, std::weak_ptr<CoordinatorObserver> observer) {
        std::lock_guard lock(mutex);
        if (observer.expired()) byCoordinator.erase(uuid);
        else byCoordinator[uuid] = std::move(observer);
    }
    std::shared_ptr<CoordinatorObserver> take(const std::string& uuid) {
        std::lock_guard lock(mutex);
        auto found = byCoordinator.find(uuid);
        if (found == byCoordinator.end()) return nullptr;
        auto observer = found->second.lock();
        byCoordinator.erase(found);
        return observer;
    }
};

// Changes the app's coordinator record, which must still be the coordinator `uuid`.
common::Result<void> change(const std::string& bundleID, const std::string& uuid,
                            const std::function<void(common::Value& coordinator)>& apply) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value* coordinator = coordinators(state).find(bundleID);
        const std::string* recorded = coordinator ? coordinator->stringAt("UUID") : nullptr;
        if (!recorded || *recorded != uuid)
            return common::fail(coordinationError(CoordinationError::NoSuchCoordinator,
                                                  "the coordinator " + uuid + " for " + bundleID + " has ended"));
        apply(*coordinator);
        return {};
    });
}

std::string stagingPathOf(const std::string& transferUuid) { return std::string(kStagingFolder) + "/" + transferUuid; }

// The placeholder the coordinator registered goes as it came, by the registry.
void removePlaceholder(const std::string& bundleID) {
    auto proxy = appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID);
    if (!proxy || !proxy->isPlaceholder) return;
    if (auto removed = appregistry::AppRegistrySimulator::uninstall({*proxy}); !removed)
        kLog.error("Cannot remove the placeholder of %{public}s: %@", bundleID, removed.error());
}

}  // namespace

common::Value InstallOptions::toValue() const {
    return common::Value(common::Dictionary{{"installTargetType", common::Value::int64(installTargetType)},
                                            {"lsInstallType", common::Value::int64(lsInstallType)},
                                            {"systemAppInstall", systemAppInstall}});
}

InstallOptions InstallOptions::fromValue(const common::Value& value) {
    return {value.int64At("installTargetType").value_or(0), value.int64At("lsInstallType").value_or(0),
            value.boolAt("systemAppInstall").value_or(false)};
}

common::Result<std::shared_ptr<Placeholder>> Placeholder::placeholderForRemovableSystemAppWithBundleID(
    std::string bundleID, std::uint64_t client, std::int64_t installType) {
    if (bundleID.empty()) return common::fail(coordinationError(CoordinationError::InvalidPromise, "a placeholder needs an app"));
    return std::shared_ptr<Placeholder>(new Placeholder(std::move(bundleID), client, installType));
}

common::Result<void> Placeholder::cancelForReason(const common::Error& reason, std::uint64_t client) {
    kLog.notice("placeholder of %{public}s cancelled by client %llu: %@", bundleID_, static_cast<unsigned long long>(client), reason);
    canceled_ = true;
    return {};
}

std::string Placeholder::description() const { return "<placeholder " + bundleID_ + ">"; }

PromisedFlumexTransfer::PromisedFlumexTransfer(std::string name, std::string uuid, std::uint64_t client,
                                               common::Dictionary options, std::uint64_t archiveSize,
                                               std::uint64_t diskSpaceNeeded)
    : name_(std::move(name)),
      uuid_(std::move(uuid)),
      client_(client),
      options_(std::move(options)),
      archiveSize_(archiveSize),
      diskSpaceNeeded_(diskSpaceNeeded) {}

common::Result<std::shared_ptr<PromisedFlumexTransfer>> PromisedFlumexTransfer::initWithName(
    std::string name, std::uint64_t client, common::Dictionary flumexOptions, std::uint64_t archiveSize,
    std::uint64_t diskSpaceNeeded) {
    // The options are checked now, so a promise that could never be fulfilled is refused early.
    TRY(zipextract::ExtractorOptions::fromDictionary(flumexOptions));
    return std::shared_ptr<PromisedFlumexTransfer>(new PromisedFlumexTransfer(
        std::move(name), common::Uuid::random().string(), client, std::move(flumexOptions), archiveSize, diskSpaceNeeded));
}

PromisedFlumexTransfer::~PromisedFlumexTransfer() = default;

std::string PromisedFlumexTransfer::stagingPath() const { return stagingPathOf(uuid_); }

common::Result<zipextract::Extractor*> PromisedFlumexTransfer::extractor() {
    if (extractor_) return extractor_.get();
    TRY(common::fs::makeDirectories(common::fs::hostPath(stagingPath()), 0700));
    common::Dictionary options = options_;
    // The archive comes from outside: it may not extract to more than the space it said it needs.
    if (diskSpaceNeeded_ > 0) options[std::string(zipextract::kOptionsExtractedSizeLimit)] = common::Value::uint64(diskSpaceNeeded_);
    TRY_ASSIGN(extractor_, zipextract::Extractor::create(stagingPath(), options));
    return extractor_.get();
}

void PromisedFlumexTransfer::supplyBytes(common::Bytes bytes, common::Completion<bool> completion) {
    auto made = extractor();
    if (!made) return std::move(completion)(common::Unexpected(made.error()));
    (*made)->supplyBytes(std::move(bytes), std::move(completion));
}

void PromisedFlumexTransfer::finishStream(common::Completion<void> completion) {
    auto made = extractor();
    if (!made) return std::move(completion)(common::Unexpected(made.error()));
    (*made)->finishStream([self = shared_from_this(), completion = std::move(completion)](common::Result<void> finished) mutable {
        if (!finished) return std::move(completion)(std::move(finished));
        // Fulfilled: its coordinator learns so and may install.
        std::optional<std::pair<std::string, std::string>> owner;
        auto marked = record().update([&](common::Dictionary& state) -> common::Result<void> {
            for (auto& [bundle, coordinator] : *coordinators(state).dictionary()) {
                common::Value* asset = coordinator.find("AppAsset");
                const std::string* transfer = asset ? asset->stringAt("UUID") : nullptr;
                if (!transfer || *transfer != self->uuid_) continue;
                asset->set("Complete", true);
                owner.emplace(bundle, coordinator.stringAt("UUID") ? *coordinator.stringAt("UUID") : std::string());
            }
            return {};
        });
        std::move(completion)(marked ? common::Result<void>() : common::Result<void>(common::Unexpected(marked.error())));
        if (owner)
            coordinationQueue().async([owner = *owner] { Coordinator::completeIfReady(owner.first, owner.second); });
    });
}

common::Result<void> PromisedFlumexTransfer::cancelForReason(const common::Error& reason, std::uint64_t client) {
    kLog.notice("transfer %{public}s for %{public}s cancelled by client %llu: %@", uuid_, name_,
                static_cast<unsigned long long>(client), reason);
    failed_ = reason;
    extractor_.reset();
    std::error_code ec;
    std::filesystem::remove_all(common::fs::hostPath(stagingPath()), ec);
    return {};
}

bool PromisedFlumexTransfer::isComplete() const {
    auto state = record().read();
    if (!state) return false;
    for (const auto& [bundle, coordinator] : *coordinators(*state).dictionary()) {
        const common::Value* asset = coordinator.find("AppAsset");
        const std::string* transfer = asset ? asset->stringAt("UUID") : nullptr;
        if (transfer && *transfer == uuid_) return asset->boolAt("Complete").value_or(false);
    }
    return false;
}

std::string PromisedFlumexTransfer::description() const { return "<transfer " + uuid_ + " for " + name_ + ">"; }

std::shared_ptr<Coordinator> Coordinator::handle(std::string bundleID, std::string uuid) {
    return std::shared_ptr<Coordinator>(new Coordinator(std::move(bundleID), std::move(uuid)));
}

common::Result<std::pair<std::shared_ptr<Coordinator>, bool>> Coordinator::coordinatorForAppWithBundleID(
    const std::string& bundleID, std::uint64_t client, bool createIfNotExisting) {
    std::string uuid;
    bool created = false;
    TRY(record().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value& table = coordinators(state);
        if (const common::Value* existing = table.find(bundleID); existing && existing->stringAt("UUID")) {
            uuid = *existing->stringAt("UUID");
            return {};
        }
        if (!createIfNotExisting)
            return common::fail(coordinationError(CoordinationError::NoSuchCoordinator, "no coordinator for " + bundleID));
        uuid = common::Uuid::random().string();
        created = true;
        table.set(bundleID, common::Dictionary{{"UUID", uuid}, {"BundleID", bundleID},
                                               {"Creator", common::Value::uint64(client)}, {"Initiating", true}});
        return {};
    }));
    return std::pair{handle(bundleID, uuid), created};
}

common::Result<void> Coordinator::enumerateCoordinators(
    const std::function<void(const std::shared_ptr<Coordinator>&, bool&)>& block) {
    TRY_ASSIGN(common::Dictionary state, record().read());
    bool stop = false;
    for (const auto& [bundle, coordinator] : *coordinators(state).dictionary()) {
        const std::string* uuid = coordinator.stringAt("UUID");
        if (!uuid) continue;
        block(handle(bundle, *uuid), stop);
        if (stop) break;
    }
    return {};
}

void Coordinator::uninstallAppWithBundleID(const std::string& bundleID, bool,
                                           common::OnceCallback<void(std::optional<common::Error>)> completion) {
    coordinationQueue().async([bundleID, completion = std::move(completion)]() mutable {
        auto removed = appregistry::ApplicationWorkspace::defaultWorkspace().uninstallApplication(bundleID, {});
        if (completion) std::move(completion)(removed ? std::nullopt : std::optional(removed.error()));
    });
}

std::optional<common::Dictionary> Coordinator::recordNow() const {
    auto state = record().read();
    if (!state) return std::nullopt;
    const common::Value* coordinator = coordinators(*state).find(bundleID_);
    const std::string* uuid = coordinator ? coordinator->stringAt("UUID") : nullptr;
    if (!uuid || *uuid != uuid_ || !coordinator->dictionary()) return std::nullopt;
    return *coordinator->dictionary();
}

std::optional<common::Dictionary> Coordinator::outcome() const {
    auto state = record().read();
    if (!state) return std::nullopt;
    const common::Value ended(state->count("Ended") ? state->at("Ended") : common::Value());
    if (const common::Array* log = ended.array())
        for (const common::Value& entry : *log)
            if (entry.stringAt("UUID") && *entry.stringAt("UUID") == uuid_ && entry.dictionary()) return *entry.dictionary();
    return std::nullopt;
}

std::uint64_t Coordinator::creatorIdentifier() const {
    auto now = recordNow();
    return now ? common::Value(*now).uint64At("Creator").value_or(0) : 0;
}

bool Coordinator::isInitiating() const {
    auto now = recordNow();
    return now && common::Value(*now).boolAt("Initiating").value_or(false);
}

std::optional<common::Error> Coordinator::error() const {
    if (recordNow()) return std::nullopt;
    auto ended = outcome();
    if (ended && common::Value(*ended).stringAt("Outcome") && *common::Value(*ended).stringAt("Outcome") == "Completed")
        return std::nullopt;
    if (ended && ended->count("Reason"))
        if (auto reason = common::Error::fromValue(ended->at("Reason"))) return *reason;
    return coordinationError(CoordinationError::NoSuchCoordinator, "the coordinator for " + bundleID_ + " has ended");
}

bool Coordinator::isComplete() const {
    auto ended = outcome();
    return ended && common::Value(*ended).stringAt("Outcome") && *common::Value(*ended).stringAt("Outcome") == "Completed";
}

std::string Coordinator::description() const { return "<coordinator " + uuid_ + " for " + bundleID_ + ">"; }

bool Coordinator::hasPlaceholderPromise() const {
    auto now = recordNow();
    return now && now->count("Placeholder");
}

common::Result<std::shared_ptr<Placeholder>> Coordinator::placeholderPromise() const {
    auto now = recordNow();
    if (!now || !now->count("Placeholder"))
        return common::fail(coordinationError(CoordinationError::InvalidPromise, "no placeholder promise for " + bundleID_));
    const common::Value& placeholder = now->at("Placeholder");
    return Placeholder::placeholderForRemovableSystemAppWithBundleID(bundleID_, placeholder.uint64At("Client").value_or(0),
                                                                     placeholder.int64At("InstallType").value_or(0));
}

common::Result<void> Coordinator::setPlaceholderPromise(const std::shared_ptr<Placeholder>& placeholder) {
    if (!placeholder || placeholder->bundleID() != bundleID_ || placeholder->isCanceled())
        return common::fail(coordinationError(CoordinationError::InvalidPromise, "not a placeholder of " + bundleID_));
    TRY(change(bundleID_, uuid_, [&](common::Value& coordinator) {
        coordinator.set("Placeholder", common::Dictionary{{"Client", common::Value::uint64(placeholder->client())},
                                                          {"InstallType", common::Value::int64(placeholder->installType())}});
    }));
    // The wearer sees the app coming: its placeholder, unless the app is there already.
    if (appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(bundleID_)) return {};
    appregistry::ApplicationProxy proxy;
    proxy.bundleIdentifier = bundleID_;
    proxy.isPlaceholder = true;
    proxy.applicationType = appregistry::kSystemApplicationType;
    proxy.isDeletable = true;
    return appregistry::AppRegistrySimulator::install({proxy});
}

bool Coordinator::hasInitialODRAssetPromises() const {
    auto now = recordNow();
    return now && now->count("InitialODRAssetPromises");
}

common::Result<void> Coordinator::setInitialODRAssetPromises(const common::Array& promises) {
    return change(bundleID_, uuid_, [&](common::Value& coordinator) { coordinator.set("InitialODRAssetPromises", promises); });
}

bool Coordinator::hasInstallOptions() const {
    auto now = recordNow();
    return now && now->count("InstallOptions");
}

common::Result<void> Coordinator::setInstallOptions(const InstallOptions& options) {
    return change(bundleID_, uuid_, [&](common::Value& coordinator) { coordinator.set("InstallOptions", options.toValue()); });
}

bool Coordinator::hasAppAssetPromise() const {
    auto now = recordNow();
    return now && now->count("AppAsset");
}

common::Result<std::shared_ptr<PromisedFlumexTransfer>> Coordinator::appAssetPromise() const {
    auto now = recordNow();
    if (!now || !now->count("AppAsset"))
        return common::fail(coordinationError(CoordinationError::InvalidPromise, "no asset promise for " + bundleID_));
    const common::Value& asset = now->at("AppAsset");
    const common::Dictionary* options = asset.dictionaryAt("Options");
    return std::shared_ptr<PromisedFlumexTransfer>(new PromisedFlumexTransfer(
        bundleID_, asset.stringAt("UUID") ? *asset.stringAt("UUID") : std::string(), asset.uint64At("Client").value_or(0),
        options ? *options : common::Dictionary{}, asset.uint64At("ArchiveSize").value_or(0),
        asset.uint64At("DiskSpaceNeeded").value_or(0)));
}

common::Result<void> Coordinator::setAppAssetPromise(const std::shared_ptr<PromisedFlumexTransfer>& transfer) {
    if (!transfer || transfer->name() != bundleID_)
        return common::fail(coordinationError(CoordinationError::InvalidPromise, "not a transfer of " + bundleID_));
    std::optional<std::string> replaced;
    TRY(change(bundleID_, uuid_, [&](common::Value& coordinator) {
        if (const common::Value* old = coordinator.find("AppAsset"); old && old->stringAt("UUID")) replaced = *old->stringAt("UUID");
        coordinator.set("AppAsset", common::Dictionary{{"UUID", transfer->uuid()},
                                                       {"Client", common::Value::uint64(transfer->client())},
                                                       {"Options", transfer->options_},
                                                       {"ArchiveSize", common::Value::uint64(transfer->archiveSize_)},
                                                       {"DiskSpaceNeeded", common::Value::uint64(transfer->diskSpaceNeeded_)},
                                                       {"Complete", false}});
    }));
    if (replaced && *replaced != transfer->uuid()) {
        std::error_code ec;
        std::filesystem::remove_all(common::fs::hostPath(stagingPathOf(*replaced)), ec);
    }
    return {};
}

common::Result<void> Coordinator::cancelForReason(const common::Error& reason, std::uint64_t client) {
    if (!recordNow()) return common::fail(coordinationError(CoordinationError::NoSuchCoordinator, description() + " has ended"));
    // Ended at once, placeholder included, so a new coordinator for the app may follow
    // straight away; its observer hears of it on the coordination queue.
    end(bundleID_, uuid_, std::pair{reason, client});
    return {};
}

void Coordinator::setObserver(std::weak_ptr<CoordinatorObserver> observer) { Observers::shared().set(uuid_, std::move(observer)); }

void Coordinator::end(const std::string& bundleID, const std::string& uuid,
                      std::optional<std::pair<common::Error, std::uint64_t>> canceled) {
    std::optional<std::string> staging;
    auto ended = record().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Value& table = coordinators(state);
        const common::Value* coordinator = table.find(bundleID);
        const std::string* recorded = coordinator ? coordinator->stringAt("UUID") : nullptr;
        if (!recorded || *recorded != uuid) return common::fail(coordinationError(CoordinationError::NoSuchCoordinator, "ended"));
        if (const common::Value* asset = coordinator->find("AppAsset"))
            if (const std::string* transfer = asset->stringAt("UUID")) staging = stagingPathOf(*transfer);
        table.erase(bundleID);
        common::Dictionary outcome{{"BundleID", bundleID}, {"UUID", uuid}, {"Outcome", canceled ? "Canceled" : "Completed"}};
        if (canceled) {
            outcome["Reason"] = canceled->first.toValue();
            outcome["Client"] = common::Value::uint64(canceled->second);
        }
        common::Value& log = state["Ended"];
        if (!log.isArray()) log = common::Array{};
        log.append(common::Value(std::move(outcome)));
        return {};
    });
    if (!ended) return;  // someone else ended it first
    if (staging) {
        std::error_code ec;
        std::filesystem::remove_all(common::fs::hostPath(*staging), ec);
    }
    if (canceled) removePlaceholder(bundleID);
    auto observer = Observers::shared().take(uuid);
    if (!observer) return;
    coordinationQueue().async([observer, coordinator = handle(bundleID, uuid), canceled] {
        if (canceled) observer->coordinatorCanceledWithReason(coordinator, canceled->first, canceled->second);
        else observer->coordinatorDidCompleteSuccessfully(coordinator);
    });
}

void Coordinator::completeIfReady(const std::string& bundleID, const std::string& uuid) {
    auto coordinator = handle(bundleID, uuid);
    auto now = coordinator->recordNow();
    if (!now) return;
    const common::Value current(*now);
    const common::Value* asset = current.find("AppAsset");
    if (!current.find("Placeholder") || !current.find("InstallOptions") || !current.find("InitialODRAssetPromises") || !asset ||
        !asset->boolAt("Complete").value_or(false) || !asset->stringAt("UUID"))
        return;
    const InstallOptions options = InstallOptions::fromValue(*current.find("InstallOptions"));
    // A removable system app is kestord's "System" package: signed by the system, entitled as a
    // system application and named by the system's placeholders.
    const common::Dictionary installOptions{
        {std::string(appregistry::kPackageTypeKey), options.systemAppInstall ? std::string(kSystemPackageType)
                                                                             : std::string(appregistry::kPackageTypeCustomer)}};
    auto installed = appregistry::ApplicationWorkspace::defaultWorkspace().installApplication(stagingPathOf(*asset->stringAt("UUID")),
                                                                                              installOptions);
    std::optional<common::Error> failure;
    if (!installed) failure = installed.error();
    else if (std::none_of(installed->begin(), installed->end(), [&](const auto& proxy) { return proxy.bundleIdentifier == bundleID; }))
        failure = coordinationError(CoordinationError::InstallFailed, "the asset installed another app than " + bundleID);
    if (failure) {
        kLog.error("Installing %{public}s failed: %@", bundleID, *failure);
        common::Error reason = coordinationError(CoordinationError::InstallFailed, "the install failed");
        reason.setUnderlying(*failure);
        return end(bundleID, uuid, std::pair{reason, kCoordinationServiceClient});
    }
    end(bundleID, uuid, std::nullopt);
}

common::Result<void> CoordinationForTesting::addCoordinator(const std::string& bundleID, std::uint64_t creator, bool initiating) {
    return record().update([&](common::Dictionary& state) -> common::Result<void> {
        coordinators(state).set(bundleID, common::Dictionary{{"UUID", common::Uuid::random().string()},
                                                             {"BundleID", bundleID},
                                                             {"Creator", common::Value::uint64(creator)},
                                                             {"Initiating", initiating}});
        return {};
    });
}

common::Result<common::Dictionary> CoordinationForTesting::state() { return record().read(); }

}  // namespace platform::installcoordination
