/*
 * Takes play-activity events from a peer's stream into the controller and trades store settings
 * with the peer. applyChanges feeds the stream through PASRecordParser on the serial access queue,
 * hands the collected events to the controller as one batch and then remembers the new revision
 * and token. syncCompleted writes that pair for the paired-device endpoint, so it has something to
 * write only after an apply that recorded events. Apart from that, initialising an opened message
 * link sends the local settings, and an accepted answer may ask the delegate for a sync; settings
 * received from the peer go into preferences and are announced by a notification.
 */
#include "plugins/mediasync/PlayLogSyncBundle/PASSyncClient.h"

#include "common/prefs/Preferences.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Entitlements.h"
#include "platform/notify/Notify.h"
#include "platform/playactivity/StoreAccount.h"
#include "platform/playactivity/StreamReader.h"
#include "plugins/mediasync/PlayLogSyncBundle/PASLog.h"
#include "plugins/mediasync/PlayLogSyncBundle/PASRecordParser.h"

namespace playlogsync {

namespace pa = platform::playactivity;

namespace {

// Handed to the controller, whose description carries it: the line logged by getChanges ends in
// "writing style 1".
constexpr int kWritingStyle = 1;

// A missing error is shown as (null); the end-to-end test searches the log for exactly that text.
std::string describe(const std::optional<common::Error>& error) { return error ? error->description() : std::string("(null)"); }

std::string describe(const common::Dictionary& dictionary) { return common::Value(dictionary).description(); }

// The events as the log shows them; built only when the log would take the line.
std::string describe(const std::vector<pa::PlayActivityEvent>& events) {
    if (!kOversizeLog.enabled(common::log::Level::Default)) return {};
    common::Array list;
    list.reserve(events.size());
    // Only the fields are listed, and they are copied, since the events themselves still have to
    // go to the controller.
    for (const pa::PlayActivityEvent& event : events) list.emplace_back(event.fields);
    return common::Value(std::move(list)).description();
}

// Logs the revision and passes it through. currentRevision returns the result, while the recording
// step of applyChanges drops it and calls this just for the log line.
std::uint64_t returningRevision(std::uint64_t revision) {
    kSyncClientLog.log("%{public}s: Returning currentRevision: %llu", kClientName, static_cast<unsigned long long>(revision));
    return revision;
}

// A null pointer and a value that does not read as an unsigned integer both give 0, which the
// settings code takes to mean no account.
std::uint64_t unsignedValue(const common::Value* value) {
    if (!value) return 0;
    return value->asUInt64().value_or(0);
}

// One apply: its parser, its first error and whether it has ended (all on the access queue).
struct ApplyState {
    // Holds the progress handler as well, so progress is reported from within feed, on the access
    // queue.
    PASRecordParser parser;
    // Comes from the parser or from the reader. Once it is set, none of this apply's events are
    // recorded, not even those parsed before the failure.
    std::optional<common::Error> error;
    // Turned on by whichever comes first of the stream's end, a read error and a parse failure;
    // handlers that run later see it and do nothing.
    bool ended = false;
    std::shared_ptr<pa::StreamReader> reader;
};

}  // namespace

PASSyncClient::PASSyncClient() : playActivityController_(std::make_unique<pa::PlayActivityController>(kWritingStyle)) {}

// Needs the client to be owned by a shared_ptr already, so it cannot be used in the constructor.
std::shared_ptr<PASSyncClient> PASSyncClient::strongSelf() { return std::static_pointer_cast<PASSyncClient>(shared_from_this()); }

std::vector<std::string> PASSyncClient::supportedDataclasses() { return {std::string(kSyncDataclass)}; }

std::string PASSyncClient::syncDataClass() { return std::string(kSyncDataclass); }

void PASSyncClient::setDelegate(std::shared_ptr<mediasync::SyncClientDelegate> delegate) { syncClientDelegate_ = std::move(delegate); }

// The link is kept weakly. The handler is registered through an aliasing pointer, which shares
// ownership of the client but points at its RequestHandler base. Requests travel under
// kMessagesDataclass, not under the data class of the syncs.
void PASSyncClient::messageLinkWasOpened(const std::shared_ptr<mediasync::MessageLink>& link) {
    messageLink_ = link;
    link->addRequestHandler(std::shared_ptr<mediasync::RequestHandler>(strongSelf(), static_cast<mediasync::RequestHandler*>(this)),
                            std::string(kMessagesDataclass));
}

// sendUpdatedSettings works on the link stored by messageLinkWasOpened, not on this argument, so
// the opening has to come first.
void PASSyncClient::messageLinkWasInitialized(const std::shared_ptr<mediasync::MessageLink>& link) {
    if (link->endpointType() == 1) sendUpdatedSettings();
}

// A close that arrives for an earlier link must not drop the one opened since, hence the
// comparison.
void PASSyncClient::messageLinkWasClosed(const std::shared_ptr<mediasync::MessageLink>& link) {
    if (messageLink_.lock() == link) messageLink_.reset();
}

// Updating the settings is the one command understood; a request with another command is still
// answered, with kErrorUnknownCommand.
void PASSyncClient::messageLinkDidReceiveRequest(const std::shared_ptr<mediasync::MessageLink>& link, const mediasync::Request& request) {
    if (request.command == kUpdateSettingsCommand) return handleUpdateSettingsRequest(request, link);
    mediasync::Response response{request, common::Error(std::string(mediasync::kErrorDomain), mediasync::kErrorUnknownCommand, common::Dictionary{}), {}};
    link->sendResponse(std::move(response), [](std::optional<common::Error> error) {
        if (error) kSyncClientLog.error("Failed to send response to update settings request with error: %{public}s", error->description());
    });
}

// Treats the request as the peer's complete settings: a key left out clears the stored one.
// Account, store front and reporting flag are each compared with the stored value and written only
// when they differ, so repeating a request that has been stored neither writes nor posts.
void PASSyncClient::handleUpdateSettingsRequest(const mediasync::Request& request, const std::shared_ptr<mediasync::MessageLink>& link) {
    kOversizeLog.log("Received updated settings %{public}s", describe(request.parameters));
    auto prefs = common::prefs::Preferences::forDomain(kPreferencesDomain);
    // The pointer leads into the request's own dictionary and is null when the key is missing.
    auto parameter = [&](std::string_view key) -> const common::Value* {
        auto it = request.parameters.find(key);
        return it != request.parameters.end() ? &it->second : nullptr;
    };
    if (prefs) {
        bool changed = false;
        const std::uint64_t account = unsignedValue(parameter(kSettingsAccountKey));
        const auto storedAccount = prefs->copyValue(kActiveStoreAccountIDKey);
        // Missing and 0 are equal here. With 42 stored, a request carrying 0 or no account removes
        // the key; with nothing stored, the same request changes nothing.
        if (account != unsignedValue(storedAccount ? &*storedAccount : nullptr)) {
            (void)(account != 0 ? prefs->setValue(kActiveStoreAccountIDKey, common::Value::uint64(account)) : prefs->removeValue(kActiveStoreAccountIDKey));
            changed = true;
        }
        const common::Value* front = parameter(kSettingsStoreFrontKey);
        const std::string* newFront = front ? front->string() : nullptr;
        const auto storedFront = prefs->copyValue(kActiveStoreFrontIDKey);
        const std::string* oldFront = storedFront ? storedFront->string() : nullptr;
        // True unless both fronts are there and equal or both are missing. A stored front with
        // none received therefore counts as a change and removes the key.
        if (!(newFront && oldFront && *newFront == *oldFront) && !(!newFront && !oldFront)) {
            (void)(newFront ? prefs->setValue(kActiveStoreFrontIDKey, common::Value(*newFront)) : prefs->removeValue(kActiveStoreFrontIDKey));
            changed = true;
        }
        const auto storedFlag = prefs->copyValue(kShouldReportKey);
        // Only a stored true counts as on; a stored false reads like a missing value.
        const bool oldFlag = storedFlag && storedFlag->asBool() == true;
        const common::Value* reporting = parameter(kSettingsReportingKey);
        // Present when it has a boolean value: the peer may send a number 1 as well as true.
        const std::optional<bool> newFlag = reporting ? platform::ipc::booleanReading(*reporting) : std::nullopt;
        bool post = changed;
        if (newFlag) {
            // On is stored as true and off as a missing key. A received 0 removes a stored true,
            // and does nothing when no true is stored.
            if (*newFlag != oldFlag) {
                (void)(*newFlag ? prefs->setValue(kShouldReportKey, common::Value(true)) : prefs->removeValue(kShouldReportKey));
                post = true;
            }
        } else if (oldFlag) {
            (void)prefs->removeValue(kShouldReportKey);
            post = true;
        }
        // Posted after the writes, so an observer that reads the preferences on this notification
        // finds the new values, and once however many of them changed.
        if (post) {
            kSyncClientLog.log("Posting %{public}s", kDefaultsDidChangeNotification);
            if (auto posted = platform::notify::post(kDefaultsDidChangeNotification); !posted)
                kSyncClientLog.error("cannot post %{public}s: %@", kDefaultsDidChangeNotification, posted.error());
        }
    } else {
        kSyncClientLog.error("cannot open %{public}s: %@", kPreferencesDomain, prefs.error());
    }
    link->sendResponse(mediasync::Response{request, std::nullopt, {}}, [](std::optional<common::Error> error) {
        if (error) kSyncClientLog.error("Failed to send response to update settings request with error: %{public}s", error->description());
    });
}

void PASSyncClient::sendUpdatedSettings() {
    auto link = messageLink_.lock();
    // The link may have gone or not be initialised yet; then nothing is sent, and the next
    // initialisation tries again.
    if (!link || link->endpointType() != 1 || !link->isInitialized()) return;
    common::Dictionary parameters;
    if (auto account = pa::activeStoreAccount()) {
        parameters[std::string(kSettingsAccountKey)] = common::Value::uint64(account->uniqueIdentifier);
        // A store front is looked up only for an active account, so it is not sent without one.
        if (auto front = pa::storeFrontIdentifierForAccount(*account)) parameters[std::string(kSettingsStoreFrontKey)] = *front;
    }
    const bool reportingAllowed = pa::activeAccountAllowsPlayActivityReporting();
    // Sent only when true: the receiving side of this class reads a missing flag as off.
    if (reportingAllowed) parameters[std::string(kSettingsReportingKey)] = true;
    kOversizeLog.log("Sending updated settings %{public}s", describe(parameters));
    // Weak, so that an unanswered request does not keep the client alive.
    std::weak_ptr<PASSyncClient> weak = strongSelf();
    link->sendRequest(mediasync::Request{std::string(kUpdateSettingsCommand), std::string(kMessagesDataclass), parameters},
                      [weak, reportingAllowed](std::optional<mediasync::Response> response, std::optional<common::Error> error) {
                          if (error) return kSyncClientLog.error("Failed to send updated settings with error: %{public}s", error->description());
                          if (response && response->error)
                              return kSyncClientLog.error("Failed to process settings on peer with error: %{public}s", response->error->description());
                          auto self = weak.lock();
                          // Asks for a sync at most once in the client's life, and only when
                          // reporting was allowed as the settings were sent. A failed send or a
                          // peer error returns earlier and leaves initiatedSync_ off, so a later
                          // link can still cause the sync.
                          if (!self || !reportingAllowed || self->initiatedSync_) return;
                          self->initiatedSync_ = true;
                          if (self->syncClientDelegate_) self->syncClientDelegate_->syncClientHasChangesWithPriority(*self, 1);
                      });
}

// Makes the controller's asynchronous answer synchronous by blocking the caller. It must not run
// where the controller delivers its answers, or the wait would hold up the very callback that ends
// it.
pa::RevisionInformation PASSyncClient::revisionInformation() {
    pa::RevisionInformation info;
    platform::Semaphore answered;
    playActivityController_->getRevisionInformation([&](pa::RevisionInformation answer, std::optional<common::Error>) {
        info = std::move(answer);
        answered.signal();
    });
    // Also keeps info and the semaphore, both captured by reference, alive until the callback has
    // used them.
    answered.wait();
    return info;
}

std::uint64_t PASSyncClient::currentRevision() {
    return returningRevision(revisionInformation().revision);
}

std::string PASSyncClient::revisionVersionToken() {
    std::string token = revisionInformation().revisionVersionToken;
    kSyncClientLog.log("%{public}s: Returning revisionVersionToken: %{public}s", kClientName, token);
    return token;
}

void PASSyncClient::applyChanges(std::uint32_t syncType, std::int32_t endpointType, std::optional<common::UniqueFd> stream,
                                 const common::Dictionary& syncParams, mediasync::ProgressHandler progress, mediasync::ApplyCompletion completion) {
    kSyncClientLog.log("%{public}s: %{public}s: syncType:%li endpointType:%li fromStream:%{public}s syncParams:%{public}s", kClientName,
                       "applyChangesForSyncType", static_cast<long>(syncType), static_cast<long>(endpointType),
                       stream ? "stream" : "(null)", describe(syncParams));
    // Read before any event is recorded: it is the start of the range given to completion, and
    // also its end when nothing gets recorded.
    const std::uint64_t before = currentRevision();
    if (endpointType == 0 || !stream) return completion(std::nullopt, before, before);
    auto expected = syncParams.find(kExpectedCountParameter);
    // A missing count, or one that is not an integer, becomes 0.
    const std::int64_t expectedCount = expected != syncParams.end() ? expected->second.asInt64().value_or(0) : 0;

    auto state = std::make_shared<ApplyState>(ApplyState{PASRecordParser(expectedCount, std::move(progress)), std::nullopt, false, nullptr});
    // From here the reader owns the descriptor; on the early return above it is closed together
    // with the parameter.
    state->reader = std::make_shared<pa::StreamReader>(std::move(*stream), accessSerialQueue_);
    auto self = strongSelf();
    // Queued before the reader starts, so on the serial queue the assignment comes ahead of the
    // finish step that clears it.
    accessSerialQueue_.async([self, reader = state->reader] { self->streamReader_ = reader; });
    // Once, on the access queue: after the end of the stream, its failure or a record too long.
    auto finish = [self, state, before, completion = std::move(completion)]() mutable {
        if (state->ended) return;
        // Set before the reader is cancelled, so a handler that still runs afterwards returns at
        // once.
        state->ended = true;
        // A later apply may have stored its own reader meanwhile; that one is left in place.
        if (self->streamReader_ == state->reader) self->streamReader_.reset();
        // The reader's callbacks hold this state: letting go of the reader here ends the cycle
        // (and closes the stream, so a peer still writing stops).
        state->reader->cancel();
        state->reader.reset();
        // A stream that stops inside a record is not an error: the tail is logged and dropped, and
        // the whole records before it still count.
        if (const std::size_t pending = state->parser.pendingBytes(); pending > 0)
            kSyncClientLog.log("%{public}s: dropping %zu bytes of an incomplete record at the end of the stream", kClientName, pending);
        auto& events = state->parser.events();
        // The events are what the wearer played: private.
        std::string described = describe(events);
        kOversizeLog.log("%{public}s: Finished reading play activity events: %{private}s with error: %{public}s", kClientName, described,
                         describe(state->error));
        // All or nothing: an error discards the events already parsed, and the revision is
        // reported as unchanged.
        if (events.empty() || state->error) return completion(state->error, before, before);
        // The description had to be built before this, because the events are moved away here.
        self->playActivityController_->recordPlayActivityEvents(
            std::move(events),
            [self, before, described = std::move(described), completion = std::move(completion)](std::optional<common::Error> error) mutable {
                // The revision is read off the controller's queue: asking from its own completion would wait for itself.
                self->accessSerialQueue_.async([self, before, described = std::move(described), error = std::move(error),
                                                completion = std::move(completion)] {
                    const pa::RevisionInformation after = self->revisionInformation();
                    returningRevision(after.revision);
                    kOversizeLog.log("%{public}s: Finished recording play activity events: %{private}s with error: %{public}s newRevision: %llu",
                                     kClientName, described, describe(error), static_cast<unsigned long long>(after.revision));
                    // Stored before completion is called, so a syncCompleted that follows it finds
                    // the pair. A failed recording leaves the pair of the last good apply.
                    if (!error) {
                        self->lastEndRevision_ = after.revision;
                        self->lastRevisionVersionToken_ = after.revisionVersionToken;
                    }
                    completion(error, before, after.revision);
                });
            });
    };
    // Three handlers can end the apply, and they share this one closure because the completion it
    // holds is moved out when used.
    auto finishShared = std::make_shared<decltype(finish)>(std::move(finish));
    state->reader->setDataReadHandler([state, finishShared](std::span<const std::uint8_t> chunk) {
        // The check of ended comes first, so chunks still arriving after the end are not parsed.
        if (state->ended || state->parser.feed(chunk)) return;
        state->error = state->parser.error();
        (*finishShared)();
    });
    state->reader->setFinishedReadingHandler([finishShared] { (*finishShared)(); });
    state->reader->setErrorHandler([state, finishShared](common::Error error) {
        // Keeps the first error: a read error that follows a parse failure does not replace it.
        if (!state->error) state->error = std::move(error);
        (*finishShared)();
    });
    // Started last, with all three handlers in place, so that no chunk or end of stream is missed.
    state->reader->start();
}

// Starts with a null value and completes without error at once; nothing is written to the output
// descriptor and no progress is reported.
void PASSyncClient::getChanges(std::uint32_t syncType, std::int32_t endpointType, std::uint64_t afterRevision, std::uint64_t upToRevision,
                               const common::Dictionary& syncParams, common::BorrowedFd, std::function<void(common::Value)> start,
                               mediasync::ProgressHandler, std::function<void(std::optional<common::Error>)> completion) {
    kSyncClientLog.log(
        "%{public}s: %{public}s: syncType:%li endpointType:%li requestSyncParams:%{public}s fromRevision:%llu toRevision:%llu %{public}s",
        kClientName, "getChangesForSyncType", static_cast<long>(syncType), static_cast<long>(endpointType), describe(syncParams),
        static_cast<unsigned long long>(afterRevision), static_cast<unsigned long long>(upToRevision), playActivityController_->description());
    if (start) start(common::Value());
    if (completion) completion(std::nullopt);
}

// Acknowledged without deleting anything: recorded events and the remembered revision stay.
void PASSyncClient::resetSyncData(std::function<void(std::optional<common::Error>)> completion) {
    kSyncClientLog.error("%{public}s: Received reset data request.", kClientName);
    if (completion) completion(std::nullopt);
}

void PASSyncClient::syncCompleted(const std::optional<common::Error>& error) {
    kSyncClientLog.log("%{public}s: %{public}s: error: %{public}s", kClientName, "syncCompletedWithError", describe(error));
    if (error) return;
    // Read through the access queue because the recording step writes both there; taken together,
    // revision and token belong to the same apply.
    auto [revision, token] = accessSerialQueue_.syncValue([&] { return std::pair(lastEndRevision_, lastRevisionVersionToken_); });
    kSyncClientLog.log("%{public}s: %{public}s: last current revision: %llu, last revisionVersionToken:%{public}s.", kClientName,
                       "syncCompletedWithError", static_cast<unsigned long long>(revision), token);
    // Still at their initial values when no apply has recorded events, and then there is nothing
    // to write.
    if (revision == 0 || token.empty()) return;
    kSyncClientLog.log("%{public}s: %{public}s: writing current revision: %llu, revisionVersionToken:%{public}s for paired device endpoint.",
                       kClientName, "syncCompletedWithError", static_cast<unsigned long long>(revision), token);
    platform::Semaphore written;
    std::optional<common::Error> failure;
    playActivityController_->setCurrentRevision(revision, token, std::string(pa::kEndpointIdentifierPairedDevice), [&](std::optional<common::Error> e) {
        failure = std::move(e);
        written.signal();
    });
    // Blocks until the controller has answered; failure and the semaphore are captured by
    // reference and must outlive the callback.
    written.wait();
    kSyncClientLog.log("%{public}s: wrote current revision: %llu, revisionVersionToken:%{public}s for paired device endpoint with error: %{public}s.",
                       kClientName, static_cast<unsigned long long>(revision), token, describe(failure));
}

}  // namespace playlogsync
