#include "daemons/CallLogFerry/SyncEngine.h"

#include <cmath>

#include "common/core/Time.h"
#include "daemons/CallLogFerry/AutoSync.h"
#include "daemons/CallLogFerry/Preferences.h"
#include "daemons/CallLogFerry/TransactionLog.h"

namespace calllogferry {

namespace ch = platform::callhistory;

namespace {

common::Date nowDate() { return common::now(); }

}  // namespace

std::shared_ptr<SyncEngine> SyncEngine::create(std::shared_ptr<VaporelProtocol> vaporel, std::shared_ptr<TransactionLog> txLog,
                                               std::shared_ptr<AutoSync> autoSync) {
    auto engine = std::shared_ptr<SyncEngine>(new SyncEngine(std::move(vaporel), std::move(txLog), std::move(autoSync)));
    engine->registerObservers();
    // A marker of a process that ended mid-operation.
    engine->executeSync([&] { engine->removeOperationInProgress_sync(); });
    return engine;
}

SyncEngine::SyncEngine(std::shared_ptr<VaporelProtocol> vaporel, std::shared_ptr<TransactionLog> txLog, std::shared_ptr<AutoSync> autoSync)
    : CHSynchronizedLoggable("SyncEngine"), vaporel_(std::move(vaporel)), txLog_(std::move(txLog)), autoSync_(std::move(autoSync)) {}

SyncEngine::~SyncEngine() {
    autoSyncRef_.remove();
    fetchChangesRef_.remove();
    remoteTransactionsAppliedRef_.remove();
}

void SyncEngine::registerObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    std::weak_ptr<SyncEngine> weak = weak_from_this();
    autoSyncRef_ = center.addObserver(std::string(kStartVaporelSyncNotification), nullptr, std::nullopt, [weak](const platform::Notification&) {
        if (auto self = weak.lock())
            self->begin([self](SyncResult result, std::string message) {
                self->logHandle().log("Auto sync result (%{public}s) message (%{public}s)", syncResultName(result), message);
            });
    });
    fetchChangesRef_ = center.addObserver(std::string(kFetchChangesNotification), nullptr, std::nullopt, [weak](const platform::Notification&) {
        if (auto self = weak.lock())
            self->downloadChanges([self](SyncResult result, std::string message) {
                self->logHandle().log("Fetch changes result (%{public}s) message (%{public}s)", syncResultName(result), message);
            });
    });
    remoteTransactionsAppliedRef_ = center.addObserver(std::string(kRemoteTransactionsAppliedNotification), nullptr, std::nullopt,
                                                       [weak](const platform::Notification& notification) {
                                                           if (auto self = weak.lock()) self->handleRemoteTransactionsApplied(notification);
                                                       });
}

std::int32_t SyncEngine::fetchChangesQualityOfService() {
    return executeSyncWithResult([&] { return fetchChangesQualityOfService_; });
}

void SyncEngine::begin(SyncCompletion completion) {
    if (!ch::CHGateKeeper::shared().hasDeviceBeenUnlockedSinceBoot()) {
        std::move(completion)(SyncResult::DeviceNotUnlocked, "Device has not been unlocked since boot, cannot sync!");
        return;
    }
    if (!vaporel_->isActive()) {
        std::move(completion)(SyncResult::NoActiveAccount, "Cannot sync without an active account!");
        return;
    }
    execute([self = shared_from_this(), completion = std::move(completion)]() mutable { self->begin_sync(std::move(completion)); });
}

void SyncEngine::keepCompletion_sync(SyncCompletion completion) {
    // The process stays while the operation runs; the transaction ends just before the completion.
    auto transaction = std::make_shared<ch::XPCTransaction>("Syncing call history");
    callback_ = [transaction, completion = std::move(completion)](SyncResult result, std::string message) mutable {
        transaction.reset();
        std::move(completion)(result, std::move(message));
    };
}

void SyncEngine::begin_sync(SyncCompletion completion) {
    if (checkAndSetOperationInProgress_sync(completion)) return;
    logHandle().log("Syncing to Nimbra...");
    autoSync_->cancel();
    fetchChangesQualityOfService_ = 25;
    keepCompletion_sync(std::move(completion));
    uploadChanges_sync();
}

void SyncEngine::uploadChanges_sync() {
    ch::CHTransactions batch = txLog_->getSomeTransactions();
    if (batch.empty()) {
        logHandle().log("No local transactions to upload");
        downloadChanges_sync();
        return;
    }
    const auto count = static_cast<std::uint32_t>(batch.size());
    vaporel_->upload(batch, [self = shared_from_this(), count](std::optional<common::Error> error) {
        self->execute([self, count, error] {
            if (error) {
                self->txLog_->rewind();
                self->errorMessage_ = "Could not upload new records to Nimbra: " + error->description();
                self->handleOperationComplete_sync();
                return;
            }
            self->txLog_->readTransactionsProcessed(count);
            self->uploadChanges_sync();
        });
    });
}

void SyncEngine::downloadChanges(SyncCompletion completion) {
    execute([self = shared_from_this(), completion = std::move(completion)]() mutable {
        if (self->checkAndSetOperationInProgress_sync(completion)) return;
        self->keepCompletion_sync(std::move(completion));
        self->logHandle().log("Fetching changes from Nimbra...");
        self->downloadChanges_sync();
    });
}

void SyncEngine::downloadChanges_sync() {
    ++fetchIterations_;
    vaporel_->getUpdatesWithQualityOfService(
        fetchChangesQualityOfService_,
        [self = shared_from_this()](ch::CHTransactions transactions, bool moreComing, std::optional<common::Bytes> token,
                                    std::optional<common::Error> error) {
            if (error) {
                self->errorMessage_ = "Could not fetch changes from Nimbra: " + error->description();
                self->handleOperationComplete_sync();
                return;
            }
            if (!transactions.empty()) {
                common::Value info(common::Dictionary{});
                info.set(std::string(kRemoteTransactionsKey), transactionsValue(transactions));
                if (token) info.set(std::string(kChangeTokenKey), common::Value(*token));
                info.set(std::string(kMoreTransactionsComingKey), moreComing);
                info.set(std::string(kSyncSourceKey), common::Value(1));
                self->mergeAnswered_.store(false);
                platform::NotificationCenter::defaultCenter().post(std::string(kMergeRemoteTransactionsNotification), nullptr, std::move(info));
                // The merge answers inside the post; one that refused the batch never will.
                if (!self->mergeAnswered_.load()) {
                    self->logHandle().error("The merge left the fetched batch unanswered, ending the operation");
                    self->errorMessage_ = "The merge refused the fetched changes";
                    self->handleOperationComplete_sync();
                }
                return;
            }
            if (token) (void)helperPreferences().setValue(kChangeTokenPreference, common::Value(*token));
            else (void)helperPreferences().removeValue(kChangeTokenPreference);
            self->handleOperationComplete_sync();
        });
}

bool SyncEngine::checkAndSetOperationInProgress_sync(SyncCompletion& completion) {
    if (auto marker = helperPreferences().copyValue(kSyncInProgressKey); marker && !marker->isNull()) {
        std::move(completion)(SyncResult::OperationInProgress, "Sync currently in progress since " + marker->description());
        return true;
    }
    (void)helperPreferences().setValue(kSyncInProgressKey, common::Value(nowDate()));
    return false;
}

void SyncEngine::removeOperationInProgress_sync() {
    if (auto marker = helperPreferences().copyValue(kSyncInProgressKey); marker && marker->asDate()) {
        const double elapsed = std::max(0.0, nowDate().seconds - marker->asDate()->seconds);
        logHandle().log("Operation complete after %ld minutes and %ld seconds", static_cast<long>(elapsed / 60),
                        static_cast<long>(std::fmod(elapsed, 60)));
        (void)helperPreferences().removeValue(kSyncInProgressKey);
    } else {
        logHandle().log("Did not find sync currently in progress token");
        (void)helperPreferences().removeValue(kSyncInProgressKey);
    }
    fetchIterations_ = 0;
    mergeResultInsertCount_ = mergeResultUpdateCount_ = mergeResultDeleteCount_ = 0;
    errorMessage_.reset();
    callback_ = {};
    fetchChangesQualityOfService_ = 17;
}

void SyncEngine::handleRemoteTransactionsApplied(const platform::Notification& notification) {
    mergeAnswered_.store(true);
    execute([self = shared_from_this(), info = notification.details] { self->handleRemoteTransactionsApplied_sync(info); });
}

void SyncEngine::handleRemoteTransactionsApplied_sync(const common::Value& info) {
    const auto& log = logHandle();
    const std::string name(kRemoteTransactionsAppliedNotification);
    if (!info.dictionary()) {
        log.error("Missing notification dictionary in %{public}s", name);
        return;
    }
    const SyncSource source = parseSyncSource(info.find(kSyncSourceKey));
    if (source == SyncSource::Unknown) {
        log.log("Expected valid %{public}s key to be present in user info dictionary for %{public}s notification", std::string(kSyncSourceKey), name);
        return;
    }
    if (source != SyncSource::Vaporel) {
        log.log("Ignoring %{public}s notification from source %{public}s", name, syncSourceName(source));
        return;
    }
    const common::Value* token = info.find(kChangeTokenKey);
    if (!token || !token->data()) {
        log.error("Expected %{public}s key to be of type %{public}s", std::string(kChangeTokenKey), "NSData");
        return;
    }
    (void)helperPreferences().setValue(kChangeTokenPreference, *token);
    if (const common::Dictionary* result = info.dictionaryAt(kMergeTransactionsResultKey)) updateMergeResult_sync(*result);
    else log.log("Expected %{public}s key to be of type %{public}s", std::string(kMergeTransactionsResultKey), "NSDictionary");
    const common::Value* more = info.find(kMoreTransactionsComingKey);
    if (more && (more->isBool() || more->isNumber())) {
        if (more->asFlag().value_or(false)) downloadChanges_sync();
        else handleOperationComplete_sync();
        return;
    }
    log.log("Expected %{public}s key to be of type %{public}s", std::string(kMoreTransactionsComingKey), "NSNumber");
    handleOperationComplete_sync();
}

void SyncEngine::updateMergeResult_sync(const common::Dictionary& result) {
    auto count = [&](const char* key, const char* name) -> std::uint32_t {
        auto found = result.find(std::string(key));
        if (found == result.end() || !found->second.isNumber()) {
            logHandle().log("Expected %{public}s key to be of type %{public}s", name, "NSNumber");
            return 0;
        }
        return static_cast<std::uint32_t>(found->second.asInt64().value_or(0));
    };
    const std::uint32_t inserts = count("Insert", "insert"), updates = count("Update", "update"), deletes = count("Delete", "delete");
    logHandle().log("Merge result: %u insert %u update %u delete", inserts, updates, deletes);
    mergeResultInsertCount_ += inserts;
    mergeResultUpdateCount_ += updates;
    mergeResultDeleteCount_ += deletes;
}

void SyncEngine::handleOperationComplete_sync() {
    const auto& log = logHandle();
    log.log("Sync result after %lu iterations", static_cast<unsigned long>(fetchIterations_));
    log.log("%lu inserts", static_cast<unsigned long>(mergeResultInsertCount_));
    log.log("%lu updates", static_cast<unsigned long>(mergeResultUpdateCount_));
    log.log("%lu deletes", static_cast<unsigned long>(mergeResultDeleteCount_));
    // A failed upload or fetch is no success: the caller hears the recorded message.
    const SyncResult result = errorMessage_ ? SyncResult::Unknown : SyncResult::Success;
    const std::string message = errorMessage_ ? *errorMessage_
                                              : "Applied " + std::to_string(mergeResultUpdateCount_) + " update " +
                                                    std::to_string(mergeResultInsertCount_) + " insert " +
                                                    std::to_string(mergeResultDeleteCount_) + " delete transactions";
    log.log("Calling back with result %{public}s", message);
    SyncCompletion callback = std::move(callback_);
    // The marker goes first, so a caller may start the next operation from its completion.
    removeOperationInProgress_sync();
    if (callback) std::move(callback)(result, message);
}

}  // namespace calllogferry
