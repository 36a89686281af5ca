/*
 * Runs the wrist's end of a contacts session in both directions. When sending, the first
 * enqueueChanges call sets up the encoding and starts a worker; from then on two semaphores pass
 * batch_ between them, wantsBatch_ giving the worker its turn and hasBatch_ the enqueue side. An
 * empty batch_ optional marks the end of the contacts, after which the closing messages go out.
 * When receiving, changes are sorted by kind and applied inside one batch of the contacts manager.
 * An error sets exitNow_, which both sides check after waking.
 */
#include "daemons/contactferryd/sync/SyncSession.h"

#include "common/prefs/Preferences.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "daemons/contactferryd/sync/DiffPass.h"
#include "daemons/contactferryd/sync/Validation.h"

namespace contactferryd {

namespace {

// A string in the internal_forceEncoding preference wins over the session's metadata, and vCard is
// used when neither holds a string. The name is not checked here; lateSetup replaces an unknown
// one.
std::string chosenEncoding(const common::Dictionary& metadata) {
    auto prefs = common::prefs::Preferences::forDomain(kContactFerryPreferencesDomain);
    auto forced = prefs ? prefs->copyValue("internal_forceEncoding") : std::nullopt;
    if (forced && forced->string()) return *forced->string();
    auto it = metadata.find(kEncodingOption);
    return it != metadata.end() && it->second.string() ? *it->second.string() : std::string("vCard");
}

}  // namespace

// The diff pass's selection, handed to the enqueue side a batch at a time.
class ABSBrenwickSession::Worker final : public ABSDiffSink {
public:
    explicit Worker(ABSBrenwickSession& session) : session_(session) { pending_.reserve(kSendBatchSize); }
    // Hands over at 50 objects; a smaller remainder stays in pending_ until flush is called. 120
    // objects give batches of 50, 50 and 20.
    void addObject(std::shared_ptr<ABSDiffableObject> object) override {
        pending_.push_back(std::move(object));
        if (pending_.size() >= kSendBatchSize) flush();
    }
    // Blocks until the enqueue side has emptied the previous batch, so at most one batch is ahead.
    // The exit flag is read again after the wait because didEnd signals the same semaphore just to
    // wake the worker, and batch_ must not be written then.
    void flush() override {
        if (pending_.empty() || exitNow()) return;
        session_.wantsBatch_.wait();
        if (exitNow()) return;
        session_.batch_ = pending_;
        session_.hasBatch_.signal();
        pending_.clear();
    }
    bool exitNow() const override { return session_.exitNow_; }
    void setExitNow() override { session_.exitNow_ = true; }

private:
    ABSBrenwickSession& session_;
    std::vector<std::shared_ptr<ABSDiffableObject>> pending_;
};

ABSBrenwickSession::ABSBrenwickSession(ABSSyncController& controller, std::optional<std::string> remoteBuild, ABSContactsShadow& shadow)
    : controller_(controller), remoteBuild_(std::move(remoteBuild)), shadow_(shadow) {
    // Ended in the destructor. The worker's closure holds a shared pointer to the handler, so the
    // transaction also lasts as long as the worker runs.
    keepAlive_.beginTransaction();
}

ABSBrenwickSession::~ABSBrenwickSession() { keepAlive_.endTransaction(); }

// Has to run before batch_ is used, as it grants the worker its first turn. It needs the handler
// to be owned by a shared pointer, because shared_from_this is called here.
void ABSBrenwickSession::lateSetup(sync::SyncSession& session) {
    options_.clear();
    if (remoteBuild_) options_[std::string(kRemoteBuildOption)] = *remoteBuild_;
    std::string encoding = chosenEncoding(session.sessionMetadata());
    if (encoding == "vCard") {
        generalLog().log("Using vCard encoder.");
    } else if (encoding == "fast") {
        generalLog().log("Using fast encoder.");
    } else if (encoding == "pbuf") {
        generalLog().error("Using protobuf encoding.");
    } else {
        generalLog().error("Unable to figure out what encoder to use. Flailing back to vCard.");
        // The replaced name also goes into the options, so the serializer never receives the
        // unknown one.
        encoding = "vCard";
    }
    options_[std::string(kEncodingOption)] = encoding;
    // The serializer keeps its own copy of the options, so the encoding has to be in them before
    // this line.
    session.serializer = std::make_shared<ABSSerializer>(options_);

    ABSContactsSyncObject::clearMeCardSet();
    exitNow_ = false;
    // Taken before the worker starts, so that it describes the population before the diff pass;
    // enqueueChanges compares it with a second census at the end.
    if (ABSValidationSyncObject::validationEnabled()) startCensus_.emplace();
    platform::Queue::global().async([self = shared_from_this()] { self->runWorker(); });
    wantsBatch_.signal();
    // Returns once the worker has stored a first batch, has marked the end because nothing was
    // selected, or has been told to exit.
    hasBatch_.wait();
}

void ABSBrenwickSession::runWorker() {
    Worker worker(*this);
    runContactsDiffPass(shadow_, ABSContactsInterface::sharedInstance(), worker);
    if (!exitNow_) {
        // The end mark also waits for its turn, or it would wipe a batch still being sent. With
        // 120 contacts the enqueue side sees 50, 50, 20 and then the empty optional.
        wantsBatch_.wait();
        batch_.reset();
        hasBatch_.signal();
    } else {
        // Wakes an enqueue call waiting for a batch; its next call fails the session.
        hasBatch_.signal();
    }
}

sync::EnqueueResult ABSBrenwickSession::enqueueChanges(sync::SyncSession& session, const Enqueue& enqueue, std::optional<common::Error>&) {
    if (isFirstEnqueue_) {
        isFirstEnqueue_ = false;
        lateSetup(session);
    }
    if (session.error()) {
        generalLog().error("Error sending session: %{public}@", *session.error());
        exitNow_ = true;
        // Kept so that didEnd can still report it when the framework ends the session without an
        // error of its own.
        capturedError_ = session.error();
    }
    if (exitNow_) return sync::EnqueueResult::Failed;
    if (batch_) {
        regionalLog().info("Sending contacts");
        while (!batch_->empty()) {
            // A change leaves the batch only after the framework took it. If the 31st of 50 is
            // refused, 30 are gone and counted, and the next call starts again with the 31st under
            // the packet number that oops gave back.
            if (!enqueue(*batch_->front())) {
                generalLog().log("enqueueChange returned NO. I'LL BE BACK!");
                ABSSyncObject::oops();
                return sync::EnqueueResult::MoreChanges;
            }
            batch_->erase(batch_->begin());
            ++count_;
        }
        // Signalled only when the batch is empty, since the worker overwrites batch_ as soon as it
        // wakes.
        wantsBatch_.signal();
        hasBatch_.wait();
        // A failure seen during the wait is answered by the next call.
        return sync::EnqueueResult::MoreChanges;
    }
    generalLog().log("Enqueuing favorites");
    ABSFavoritesSyncObject favorites(controller_.favoritesManager().files());
    favorites.setChangeType(ChangeKind::Modify);
    if (!enqueue(favorites)) generalLog().error("enqueueChange returned NO. I'M ON FIRE!");
    if (startCensus_) {
        ABSValidationSyncObject endCensus;
        // Contacts that changed while the session was sending would make the census disagree with
        // what was sent, so it is left out when the two differ.
        if (endCensus == *startCensus_) {
            generalLog().log("Enqueuing validation");
            if (!enqueue(ABSValidationSyncObject())) generalLog().error("enqueueChange returned NO. SO COLD!");
        } else {
            generalLog().log("Not enqueuing validation message as the population shifted during sync.");
        }
    }
    return sync::EnqueueResult::Finished;
}

void ABSBrenwickSession::applyChanges(sync::SyncSession&, std::vector<std::shared_ptr<sync::SyncChange>> changes, ApplyCompletion completion) {
    generalLog().log("Applying changes");
    ABSContactsSyncManager& contacts = controller_.contactsManager();
    contacts.beginBatch();
    std::vector<std::shared_ptr<ABSSyContainer>> adds;
    for (const auto& change : changes) {
        auto container = std::dynamic_pointer_cast<ABSSyContainer>(change);
        // A change of another type, or a null one, is skipped without failing the batch.
        if (!container) continue;
        switch (container->changeKind()) {
        // A container whose bytes did not parse gets this far too, so the controller can meet a
        // null pbObject().
        case ChangeKind::Delete: controller_.deleteSyChange(*container); break;
        case ChangeKind::Modify: controller_.updateSyChange(*container); break;
        case ChangeKind::Add: adds.push_back(container); break;
        default: break;
        }
    }
    // Adds wait until the deletes and modifies are through: Add A, Modify B, Add C, Delete D is
    // applied as B, D, then A and C together.
    if (!adds.empty()) controller_.addSyChanges(adds);
    // A batch whose save failed is answered no: the phone sends it again.
    if (contacts.endBatch()) return std::move(completion)(true, std::nullopt);
    std::move(completion)(false, sync::syncError(sync::SyncError::ApplyFailed, "the contacts store did not save the batch"));
}

// Deletes on the calling thread; the overload with a completion moves the work to the session's
// delegate queue.
bool ABSBrenwickSession::resetDataStore(sync::SyncSession&, std::optional<common::Error>&) {
    controller_.deleteEverything();
    return true;
}

void ABSBrenwickSession::resetDataStore(sync::SyncSession& session, common::OnceCallback<void(bool, std::optional<common::Error>)> completion) {
    // Held until the completion ran: the deletion may outlast the framework's call.
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("resetDataStoreForSyncSession");
    transaction->beginTransaction();
    session.delegateQueue().async([self = shared_from_this(), transaction, completion = std::move(completion)]() mutable {
        generalLog().log("Deleting...");
        self->controller_.deleteEverything();
        generalLog().log("...delete complete.");
        // The completion runs before the transaction ends, so the process is still held while the
        // answer is given.
        std::move(completion)(true, std::nullopt);
        transaction->endTransaction();
    });
}

void ABSBrenwickSession::didEnd(sync::SyncSession&, const std::optional<common::Error>& error) {
    if (error) {
        generalLog().log("There was a session ending error (%{public}@). Setting exitNow flag on session", *error);
        // Set before the signals, because a side that wakes looks at this flag to learn why. One
        // signal goes to each semaphore: the worker may be waiting on the first, an enqueue call
        // on the second.
        exitNow_ = true;
        wantsBatch_.signal();
        hasBatch_.signal();
    }
    const std::optional<common::Error>& effective = error ? error : capturedError_;
    if (effective) generalLog().error("Sync complete with error: %{public}@", *effective);
    else generalLog().log("Sync complete with no error.");
}

}  // namespace contactferryd
