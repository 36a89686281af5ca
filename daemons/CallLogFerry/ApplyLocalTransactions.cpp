/*
 * Merges a batch of remote call changes into the local call database and announces the outcome.
 * apply sorts the batch, hands the transactions to the handler for their type inside one
 * performBatch, and ends with a single save. Successful inserts and deletes are collected so that
 * their interactions are handled after that save, while an update can raise a read flag that apply
 * turns into a notification. The object has no lock of its own, so one apply must end before the
 * next starts.
 */
#include "daemons/CallLogFerry/ApplyLocalTransactions.h"

#include <algorithm>

#include "daemons/CallLogFerry/Preferences.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/notecenter/NoteCenter.h"

namespace calllogferry {

namespace ch = platform::callhistory;

namespace {

// Inserts first, deletes last, the rest in between (a stable order keeps equals as they came).
int typeRank(std::int32_t type) {
    // The ranks turn a batch of delete, update, insert (2, 1, 0) into insert, update, delete, so
    // an update can find a call that the same batch inserts. An unknown type lands in the middle
    // with the updates.
    if (type == static_cast<std::int32_t>(ch::CHTransactionType::Insert)) return 0;
    if (type == static_cast<std::int32_t>(ch::CHTransactionType::Delete)) return 2;
    return 1;
}

std::string uuidText(const std::optional<common::Uuid>& uuid) { return uuid ? uuid->string() : "(null)"; }
std::string numberText(const std::optional<double>& number) { return number ? std::to_string(*number) : "(null)"; }

}  // namespace

// Both pointers must be set: apply calls through database_ at once and through interactionManager_
// after a good save, without a null check.
ApplyLocalTransactions::ApplyLocalTransactions(std::shared_ptr<ch::DialmereDBClientHandle> database,
                                               std::shared_ptr<ch::InteractionProtocol> interactionManager)
    : CHLogger("ApplyLocalTransactions"), database_(std::move(database)), interactionManager_(std::move(interactionManager)) {}

ch::CHTransactions ApplyLocalTransactions::sortTransactionsByType(ch::CHTransactions transactions) {
    std::stable_sort(transactions.begin(), transactions.end(),
                     [](const ch::CHTransaction& a, const ch::CHTransaction& b) { return typeRank(a.type) < typeRank(b.type); });
    return transactions;
}

void ApplyLocalTransactions::apply(const ch::CHTransactions& transactions) {
    const auto& log = logHandle();
    log.log("Applying %ld changes to our database", static_cast<long>(transactions.size()));
    std::vector<ch::DeserializedTransaction> applied;
    common::Result<void> saved;
    // The handle is shared: the batch and its save go in one piece, so nobody commits or closes
    // it half written.
    database_->performBatch([&] {
        for (ch::DeserializedTransaction& transaction : ch::DeserializeTransactions(sortTransactionsByType(transactions))) {
            switch (transaction.type) {
            case 0:
                // A failed insert or delete stays out of applied, and so does an update.
                // handleInsert works on its own copy of the call, so the transaction kept here
                // still has the read flag it arrived with.
                if (handleInsert(transaction.call)) applied.push_back(std::move(transaction));
                break;
            case 2:
                if (handleDelete(transaction.call)) applied.push_back(std::move(transaction));
                break;
            case 1: handleUpdate(transaction.call); break;
            default: log.error("Transaction type %{public}s not supported (yet)", ch::CHTransaction::toString(transaction.type));
            }
        }
        // The save has to be the last step of the closure to cover what the handlers changed; its
        // result is read after performBatch returns.
        saved = database_->saveDatabase();
    });
    if (saved) {
        log.log("Database saved successfully");
        ch::HandleInteractionsForDeserializedTransactions(applied, *interactionManager_);
        if (sendReadUpdateNotification_) {
            log.log("Posting %{public}s for unread -> read changes", std::string(kRemoteUpdateReadNotification));
            if (auto posted = platform::notecenter::postToDevice("distributed", {std::string(kRemoteUpdateReadNotification), std::nullopt, std::nullopt});
                !posted)
                log.error("Could not post %{public}s: %@", std::string(kRemoteUpdateReadNotification), posted.error());
        }
    } else {
        log.error("Could not save database after applying %ld transactions!", static_cast<long>(transactions.size()));
        log.error("Error was %@", saved.error());
    }
    // The read change was not stored when the save failed: nothing to announce then.
    sendReadUpdateNotification_ = false;
}

// Returns true when a new record was made. A fingerprint match means the call is already stored,
// perhaps under another unique id, so nothing is written and apply handles no interaction for it.
bool ApplyLocalTransactions::handleInsert(ch::CHRecentCall call) {
    const auto& log = logHandle();
    const std::string id = call.uniqueId.value_or("(null)");
    log.log("Attempting to fingerprint match call %{public}s", id);
    if (auto stored = database_->matchCallWithFingerprint(call)) {
        log.log("Matched already existing fingerprinted call %{public}s with %{public}s", stored->uniqueId.value_or("(null)"), id);
        return false;
    }
    if (call.callStatus == ch::kCallStatusMissed && !call.read) {
        log.log("Squashing unread --> read for missed call: %{public}s", id);
        call.read = true;
    }
    log.log("Insert %{private}@", common::Value(id));
    if (auto created = database_->createCallRecord(call, false); !created) {
        log.error("Failed to create a recent call record due to an error: %@", created.error());
        return false;
    }
    return true;
}

// Deletes by unique id and falls back to the fingerprint when the id finds nothing. A failed fetch
// counts as zero calls and takes the same fallback.
bool ApplyLocalTransactions::handleDelete(const ch::CHRecentCall& call) {
    const auto& log = logHandle();
    const std::string id = call.uniqueId.value_or("");
    log.log("Delete %{public}s", id);
    auto found = database_->fetchAllObjectsWithUniqueId(id);
    const std::size_t count = found ? found->size() : 0;
    log.log("Found %lu calls for this %{public}s", static_cast<unsigned long>(count), id);
    if (count == 0) return handleFingerprintDelete(call);
    bool all = true;
    // One delete is issued per record found, so an id stored twice is deleted twice. The delete
    // stands left of && so that it still runs after an earlier one failed; the result is then
    // false.
    for (std::size_t i = 0; i < count; ++i) all = static_cast<bool>(database_->deleteObjectWithUniqueId(id, false)) && all;
    return all;
}

bool ApplyLocalTransactions::handleFingerprintDelete(const ch::CHRecentCall& call) {
    const auto& log = logHandle();
    const std::string id = call.uniqueId.value_or("(null)");
    log.log("Matching call %{public}s with a fingerprint", id);
    auto stored = database_->matchCallWithFingerprint(call);
    if (!stored || !stored->uniqueId) {
        log.log("Did not find fingerprinted call %{public}s to delete", id);
        return false;
    }
    log.log("Removing fingerprinted call %{public}s", *stored->uniqueId);
    // The stored record may carry another id than the incoming call, so the delete must use the
    // stored one.
    return static_cast<bool>(database_->deleteObjectWithUniqueId(*stored->uniqueId, false));
}

// Writes just the fields that differ from the stored call, found by id first and by fingerprint
// second. With no match the update is dropped and no call is created from it.
void ApplyLocalTransactions::handleUpdate(const ch::CHRecentCall& call) {
    const auto& log = logHandle();
    const std::string id = call.uniqueId.value_or("");
    log.log("Attempting update of local recent call with UUID %{public}s.", id);
    std::optional<ch::CHRecentCall> stored;
    if (auto byId = database_->fetchObjectWithUniqueId(id); byId && *byId) {
        stored = std::move(**byId);
        log.log("UUID matching found local recent call with UUID %{public}s.", id);
    } else if (auto byPrint = database_->matchCallWithFingerprint(call)) {
        stored = std::move(*byPrint);
        log.log("Fingerprint matching found local recent call with UUID %{public}s.", stored->uniqueId.value_or("(null)"));
    } else {
        log.log("Update aborted; did not find a local recent call that matches %{public}s.", id);
        return;
    }
    common::Dictionary properties;
    // A value missing from the incoming call does not erase the stored one. A present 0 against a
    // missing stored value does count as a difference and is written.
    if (call.bytesOfDataUsed && call.bytesOfDataUsed != stored->bytesOfDataUsed) {
        log.log("Updating bytes of data used from %{public}s to %{public}s.", numberText(stored->bytesOfDataUsed), numberText(call.bytesOfDataUsed));
        properties[std::string(ch::kCallUpdatePropertyBytesUsed)] = common::Value(*call.bytesOfDataUsed);
    }
    if (call.callStatus != stored->callStatus) {
        log.log("Updating call status from %{public}s to %{public}s", ch::CHRecentCall::callStatusAsString(stored->callStatus),
                ch::CHRecentCall::callStatusAsString(call.callStatus));
        properties[std::string(ch::kCallUpdatePropertyCallStatus)] = common::Value(call.callStatus);
    }
    if (call.outgoingLocalParticipantUUID && call.outgoingLocalParticipantUUID != stored->outgoingLocalParticipantUUID) {
        log.log("Updating outgoing local participant UUID from %{public}s to %{public}s", uuidText(stored->outgoingLocalParticipantUUID),
                uuidText(call.outgoingLocalParticipantUUID));
        properties[std::string(ch::kCallUpdatePropertyOutgoingLocalParticipantUUID)] = common::Value(call.outgoingLocalParticipantUUID->string());
    }
    const bool readChanged = call.read != stored->read;
    if (readChanged) {
        log.log("Updating read state from %{public}s to %{public}s.", stored->read ? "YES" : "NO", call.read ? "YES" : "NO");
        properties[std::string(ch::kCallUpdatePropertyRead)] = common::Value(call.read);
    }
    // After a fingerprint match the stored id may differ from the incoming one: "S-phone" matched
    // to "S" must be written under "S".
    if (auto updated = database_->updateCallRecords({{stored->uniqueId.value_or(id), std::move(properties)}}, false); !updated)
        log.error("Could not update call %{public}s: %@", id, updated.error());
    // Just remembered here, because the notification must wait for the save. Several changed calls
    // in one batch lead to one post.
    if (readChanged) sendReadUpdateNotification_ = true;
}

}  // namespace calllogferry
