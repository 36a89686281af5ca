/*
 * Runs the sync sessions and decides what follows each of them. A sending session raises the
 * stored failure count as it starts, and a good end sets it back to zero, so a session that never
 * reports its end still counts as failed. While the count is above zero, delta sending is refused
 * and a delayed activity asks for a reset sync instead. The rate estimates live both in members
 * and in the server state, and must be reloaded when that state is replaced. The object must be
 * owned by a shared_ptr before its service, timer or requests are started.
 */
#include "daemons/contactferryd/sync/SyncInterface.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <random>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/prefs/Preferences.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/sync/DatabaseFileManager.h"
#include "daemons/contactferryd/sync/Metrics.h"
#include "platform/device/Device.h"
#include "platform/events/Activity.h"
#include "platform/ipc/Transaction.h"
#include "platform/telemetry/Telemetry.h"

namespace contactferryd {

namespace {

// The two error codes that sessionEnded treats apart; any other error leads to a plain retry.
constexpr std::int64_t kErrorSessionTimedOut = 2007;
constexpr std::int64_t kErrorCollision = 2023;

// A missing value or one that is not an array counts as an empty list, and entries that are not
// strings are passed over, so odd metadata from the peer simply matches nothing.
bool contains(const common::Value* list, std::string_view name) {
    if (!list || !list->array()) return false;
    for (const common::Value& v : *list->array())
        if (v.string() && *v.string() == name) return true;
    return false;
}

// Gives a line such as "service:startSession:error: <identifier> #sending #delta".
std::string describe(const sync::SyncSession& session, const char* method) {
    return std::string(method) + " " + session.identifier() + " #" + (session.isSending() ? "sending" : "receiving") + " #" +
           (session.isResetSync() ? "reset" : "delta");
}

}  // namespace

// The delay grows by a factor of 4.932 per failure, and adding 0.5 before the cast rounds it: two
// failures give 295.92, so 296. From the fourth failure on the exponent stays at 3. The count must
// be at least 1, as 0 would give an exponent of -1 and a delay of only 12 seconds.
std::int64_t retryDelaySeconds(std::int32_t failureCount) {
    const int exponent = std::min(failureCount - 1, 3);
    return static_cast<std::int64_t>(60.0 * std::pow(4.932, exponent) + 0.5);
}

std::string logDatabasePathTemplate(std::string_view folder) {
    // "abs-log-" + "YYYYMMDD-hhmmss" + ".sqlitedb": a name the template made.
    constexpr std::size_t kStampedLength = 32;
    std::vector<std::string> names;
    std::error_code ignored;
    // With the error code given, a folder that cannot be opened yields no entries instead of
    // throwing, and the template is returned.
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(folder), ignored)) {
        std::string name = entry.path().filename().string();
        if (name.size() == kStampedLength && name.starts_with("abs-log-") && name.ends_with(".sqlitedb")) names.push_back(std::move(name));
    }
    const std::string base(folder);
    if (names.empty()) return base + "/abs-log-%t.sqlitedb";
    // The stamp runs from year to second, so the smallest name is also the oldest file.
    return base + "/" + *std::min_element(names.begin(), names.end());
}

// The state must not be null, since the estimates are read from it at once. The shadow is kept by
// reference and has to outlive this object.
ABSyncInterface::ABSyncInterface(std::unique_ptr<NDTServerState> state, std::unique_ptr<ABSSyncController> controller, ABSContactsShadow& shadow)
    : state_(std::move(state)), controller_(std::move(controller)), shadow_(shadow) {
    loadRateEstimates();
}

// 5.0 stands in until a session has stored a rate.
void ABSyncInterface::loadRateEstimates() {
    deltaRate_ = state_->getDoubleValue("deltaRate", 5.0);
    fullRate_ = state_->getDoubleValue("fullRate", 5.0);
}

bool ABSyncInterface::startService() {
    const auto started = std::chrono::steady_clock::now();
    service_ = sync::SyncService::initWithService(std::string(kContactFerryService), 0, false,
                                                  {{std::string(sync::kServiceOptionDiskBufferProtectionClass), 3}});
    if (service_) {
        // The delegate is set before resume, so that no callback can come without a receiver. It
        // is held weakly, and its callbacks are given the sync queue.
        service_->setDelegate(weak_from_this(), queue_);
        if (auto resumed = service_->resume(); !resumed) {
            generalLog().error("Error resuming sync service, will exit: %{public}@", resumed.error());
            // Dropping the service makes the result false, and the other methods test for a null
            // service before they use it.
            service_.reset();
        }
    }
    generalLog().log("CS Startup time: %f", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return service_ != nullptr;
}

void ABSyncInterface::requestFullSync(std::string reason) {
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("requestFullSync");
    // Begun before the hop to the queue and ended in the block, so the transaction also covers the
    // time the request spends waiting.
    transaction->beginTransaction();
    queue_.async([self = shared_from_this(), reason = std::move(reason), transaction] {
        generalLog().log("Requesting full sync because: %{public}@", reason);
        self->askForReset();
        transaction->endTransaction();
    });
}

// Without a service nothing is marked as asked. The mark is what later lets an incoming reset
// session clear the failure count.
void ABSyncInterface::askForReset() {
    if (!service_) return;
    resetAsked_ = true;
    service_->setNeedsResetSync();
}

void ABSyncInterface::startSyncTimer() {
    queue_.async([self = shared_from_this()] {
        // A second call replaces a pending timer, so the two seconds start again.
        if (self->syncTimer_) self->syncTimer_.cancel();
        self->syncTimer_ = platform::Timer::start(
            self->queue_, std::chrono::seconds(2), platform::Repeat::Once,
            [weak = self->weak_from_this()] {
                auto me = weak.lock();
                if (!me) return;
                generalLog().log("ABSyncInterface, syncTimer fired");
                // Firing only clears the handle and logs; no sync is started from here.
                me->syncTimer_ = platform::Timer();
                generalLog().log("This is brask. Ignoring sync timer.");
            },
            platform::Clock::Uptime, std::chrono::milliseconds(100));
    });
}

bool ABSyncInterface::startSession(sync::SyncService&, sync::SyncSession& session, std::optional<common::Error>&) {
    generalLog().log("%{public}s", describe(session, "service:startSession:error:"));
    std::optional<std::string> remote;
    if (service_)
        if (auto device = service_->targetableDevice()) remote = device->systemBuildVersion;
    // Each session gets a new handler. The remote build stays empty when there is no service or no
    // targetable device.
    session_ = std::make_shared<ABSBrenwickSession>(*controller_, remote, shadow_);
    sessionStart_ = common::nowUnix();
    session.maxConcurrentMessages = 4;
    session.fullSessionTimeout = 10800;
    session.perMessageTimeout = 1500;
    session.delegate = session_;
    session.serializer = std::make_shared<ABSSerializer>();
    session.canRestart = false;
    session.canRollback = false;
    if (session.isSending()) {
        // After a failure only a reset may be sent. The check comes before the count is raised, so
        // a refused delta session does not add a failure.
        const std::int32_t failures = state_->getIntegerValue("failureCount", 0);
        if (failures >= 1 && !session.isResetSync()) {
            generalLog().log("Delta sync request dropped as we are in failure state.");
            return false;
        }
        if (session.isResetSync()) session.priority = 0;
        // Counted as failed in advance: the first session stores 1, and if it then fails,
        // scheduleRetry reads that 1 and waits 60 seconds.
        state_->setIntegerValue(failures + 1, "failureCount");
        if (session.isResetSync()) controller_->resetSyncState();
        generalLog().log("Session timeout: %f", session.fullSessionTimeout);
        // This side offers the fast encoding only.
        session.setSessionMetadata({{"encoding", common::Array{std::string("fast")}}});
    } else {
        // Paired with sendMultisaveFinished in sessionEnded, which is sent for a receiving session
        // whether it failed or not.
        ABSContactsInterface::sendMultisaveBegin();
        const common::Dictionary& metadata = session.sessionMetadata();
        auto offered = metadata.find("encoding");
        const common::Value* list = offered == metadata.end() ? nullptr : &offered->second;
        // vCard is the fallback when the sender offers no list or none of the known names. "fast"
        // wins over "pbuf" whatever their order in the list.
        std::string chosen = "vCard";
        if (contains(list, "fast")) {
            chosen = "fast";
            generalLog().log("Selecting fast encoding");
        } else if (contains(list, "pbuf")) {
            chosen = "pbuf";
            generalLog().log("Selecting protobuf encoding");
        } else {
            generalLog().log("Selecting vCard encoding");
        }
        // The answer is a single string, while the offer was an array.
        session.setSessionMetadata({{"encoding", chosen}});
    }
    generalLog().log("Session protcol version: %d", static_cast<int>(session.protocolVersion()));
    syncing_ = true;
    platform::telemetry::tracePoint(0x2BBF1F44);
    return true;
}

// Makes a sending session that went well count as failed, with a probability taken from the
// preferences. A missing or non-numeric preference turns it off.
bool ABSyncInterface::fakeFailure() const {
    // A test aid of internal builds only.
    auto internal = platform::device::Device::shared().property("InternalBuild");
    if (!internal || !internal->asBool().value_or(false)) return false;
    auto prefs = common::prefs::Preferences::forDomain(kContactFerryPreferencesDomain);
    auto probability = prefs ? prefs->copyValue("internal_probabilityOfSyncFailure") : std::nullopt;
    auto p = probability ? probability->asDouble() : std::nullopt;
    if (!p) return false;
    std::random_device device;
    // Dividing a 32-bit random number by 2^32 gives a value from 0 up to but not including 1, so a
    // probability of 0 never fires and 1 always does.
    return static_cast<double>(device()) / 4294967296.0 < *p;
}

void ABSyncInterface::sessionEnded(sync::SyncService&, sync::SyncSession& session, const std::optional<common::Error>& frameworkError) {
    generalLog().log("%{public}s", describe(session, "service:sessionEnded:error:"));
    platform::telemetry::tracePoint(0x2BBF1F48);
    syncing_ = false;
    // The handler's own error takes precedence over the framework's.
    std::optional<common::Error> error = session_ && session_->capturedError() ? session_->capturedError() : frameworkError;
    if (error) generalLog().error("sync error: %{public}@", *error);
    if (session.isSending()) {
        const bool fake = !error && fakeFailure();
        if (error || fake) {
            if (error) syncErrorLog().error("There was a sync error %{public}@.", *error);
            else syncErrorLog().error("There was a sync error %{public}s.", std::string("(FAKE)"));
            // A faked failure has no error and keeps code 0, so it takes the plain retry path.
            const std::int64_t code = error ? error->code() : 0;
            if (code == kErrorSessionTimedOut) {
                // A timeout replaces the estimate instead of averaging it, and halves the observed
                // rate: 5400 changes against the limit of 10800 seconds give 5400 / 21600 = 0.25
                // per second.
                const double estimate = static_cast<double>(session_ ? session_->count() : 0) / (2 * session.fullSessionTimeout);
                (session.isResetSync() ? fullRate_ : deltaRate_) = estimate;
                state_->setDoubleValue(fullRate_, "fullRate");
                state_->setDoubleValue(deltaRate_, "deltaRate");
                scheduleRetry();
            } else if (code == kErrorCollision) {
                // A collision is answered at once with a request of the same kind, without the
                // retry delay.
                if (session.isResetSync()) {
                    generalLog().log("Requesting reset sync due to collision");
                    askForReset();
                } else {
                    generalLog().log("Requesting delta sync due to collision");
                    if (service_) service_->setHasChangesAvailable();
                }
            } else {
                scheduleRetry();
            }
        } else {
            const std::uint32_t count = session_ ? session_->count() : 0;
            if (count != 0) {
                // The lower limit keeps the division valid when the elapsed time is zero or
                // negative.
                const double rate = count / std::max(common::nowUnix() - sessionStart_, 1e-3);
                performanceLog().log("Session rate: %f", rate);
                double& estimate = session.isResetSync() ? fullRate_ : deltaRate_;
                // A weighted mean in which the old estimate counts twice: from 5.0, a session of
                // 100 changes in 10 seconds gives (10 + 2 * 5) / 3, about 6.67.
                estimate = (rate + 2 * estimate) / 3;
                state_->setDoubleValue(fullRate_, "fullRate");
                state_->setDoubleValue(deltaRate_, "deltaRate");
                performanceLog().log("Full sync rate: %f, Delta: %f", fullRate_, deltaRate_);
                if (session.isResetSync()) reportFullSyncSuccess(true, count, fullRate_);
            } else {
                // An empty session says nothing about speed; averaged in as 0 it would pull 5.0
                // down to 3.33. It still ends the failure state below.
                generalLog().log("Count was zero, not updating rate estimates.");
            }
            endFailureState();
        }
    } else {
        ABSContactsInterface::sendMultisaveFinished();
        // A reset that was not asked for leaves the failure count as it is.
        if (!error && session.isResetSync() && resetAsked_) endFailureState();
    }
    session.delegate.reset();
    // Released last, because the error and the count above are read from the handler.
    session_.reset();
    generalLog().log("Done.");
}

void ABSyncInterface::endFailureState() {
    resetAsked_ = false;
    state_->setIntegerValue(0, "failureCount");
    state_->setIntegerValue(1, "sessionEdition");
}

void ABSyncInterface::scheduleRetry() {
    const std::int32_t failures = state_->getIntegerValue("failureCount", 0);
    // With no failure on record there is nothing to retry, and the delay formula needs a count of
    // at least 1.
    if (failures <= 0) return;
    const std::int64_t delay = retryDelaySeconds(failures);
    generalLog().log("Scheduling a retry sync in %d seconds.", static_cast<int>(delay));
    // The first four failures may retry on battery; from the fifth on the activity does not allow
    // it.
    const bool onBattery = failures < 5;
    generalLog().log(onBattery ? "Allowing on-battery retry." : "Retries exceed allowed on-battery behavior.");
    common::Dictionary criteria{{std::string(platform::events::kActivityAllowBattery), onBattery},
                                {std::string(platform::events::kActivityDelay), common::Value::int64(delay)},
                                {std::string(platform::events::kActivityRepeating), false},
                                {std::string(platform::events::kActivityGracePeriod), common::Value::int64(0)},
                                {std::string(platform::events::kActivityPriority), std::string(platform::events::kActivityPriorityUtility)}};
    auto registered = platform::events::registerActivity(
        std::string(kRetryActivity), common::Value(std::move(criteria)), queue_, [weak = weak_from_this()](platform::events::ActivityRun run) {
            auto self = weak.lock();
            if (!self || run.state() != platform::events::ActivityState::Run) return;
            generalLog().log("Running scheduled recovery sync check");
            // The count is read again when the activity runs, as a session may have succeeded
            // during the delay and set it to zero.
            if (self->state_->getIntegerValue("failureCount", 0) <= 0)
                generalLog().log("Time for scheduled recovery sync but there are no failures now. Ignoring.");
            else
                self->requestFullSync("Scheduled retry after failed sync");
            run.setState(platform::events::ActivityState::Done);
        });
    // A failed registration is only logged, and the failure count stays as it was.
    if (!registered) generalLog().error("cannot register %{public}s: %@", std::string(kRetryActivity), registered.error());
}

void ABSyncInterface::didSwitchFromPairingID(sync::SyncService&, const std::optional<common::Uuid>& from, const std::optional<common::Uuid>& to) {
    // Until now the state went on into the old pairing's folder, which the shadow had left.
    state_ = std::make_unique<NDTServerState>(ABSDatabaseFileManager::syncStateDBPathFor(kServerStateFileName));
    // The members still hold the old pairing's rates; without this they would be averaged on and
    // saved into the new pairing's file.
    loadRateEstimates();
    generalLog().log("Pairing switched from %{public}@ to %{public}@: server state reopened.", from, to);
}

// Unlike at startup, a failed resume here is only logged and the service is kept.
void ABSyncInterface::serviceDidPairDevice(sync::SyncService&) {
    if (!service_) return;
    if (auto resumed = service_->resume(); !resumed)
        generalLog().error("Resuming SYService on device-paired returned (possibly benign) error: %{public}@", resumed.error());
}

}  // namespace contactferryd
