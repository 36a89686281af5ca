#include "daemons/CallLogFerry/MergeTransactions.h"

#include "daemons/CallLogFerry/Preferences.h"
#include "platform/callhistory/CallHistoryConstants.h"

namespace calllogferry {

namespace ch = platform::callhistory;

std::shared_ptr<MergeTransactions> MergeTransactions::create(std::shared_ptr<ch::DialmereDBClientHandle> database,
                                                             std::shared_ptr<ch::InteractionProtocol> interactionManager) {
    auto merger = std::shared_ptr<MergeTransactions>(new MergeTransactions(std::move(database), std::move(interactionManager)));
    std::weak_ptr<MergeTransactions> weak = merger;
    merger->observerRemoteTransactions_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kMergeRemoteTransactionsNotification), nullptr, std::nullopt, [weak](const platform::Notification& notification) {
            if (auto self = weak.lock()) self->handleRequest(notification);
        });
    return merger;
}

MergeTransactions::MergeTransactions(std::shared_ptr<ch::DialmereDBClientHandle> database,
                                     std::shared_ptr<ch::InteractionProtocol> interactionManager)
    : CHLogger("MergeTransactions"), database_(database), applyLocalTransactions_(database, std::move(interactionManager)) {}

MergeTransactions::~MergeTransactions() { observerRemoteTransactions_.remove(); }

void MergeTransactions::handleRequest(const platform::Notification& notification) {
    const std::string name(kMergeRemoteTransactionsNotification);
    logHandle().log("Got %{public}s notification", name);
    const SyncSource source = parseSyncSource(notification.details.find(kSyncSourceKey));
    if (source == SyncSource::Unknown) {
        logHandle().log("Expected valid %{public}s key to be present in user info dictionary for %{public}s notification",
                        std::string(kSyncSourceKey), name);
        return;
    }
    parseMergeDictionary(notification.details, source);
}

void MergeTransactions::parseMergeDictionary(const common::Value& info, SyncSource source) {
    const auto& log = logHandle();
    const common::Array* list = info.arrayAt(kRemoteTransactionsKey);
    if (!list) {
        log.log("Expected %{public}s key to be of type %{public}s", std::string(kRemoteTransactionsKey), "NSArray");
        return;
    }
    const ch::CHTransactions remote = transactionsFromValue(*list);
    log.log("%lu remote transactions from %{public}s", static_cast<unsigned long>(list->size()), syncSourceName(source));
    if (source == SyncSource::Vaporel) {
        const common::Value* token = info.find(kChangeTokenKey);
        const common::Value* more = info.find(kMoreTransactionsComingKey);
        if (!token || !token->data()) {
            log.log("Expected %{public}s key to be of type %{public}s", std::string(kChangeTokenKey), "NSData");
            return;
        }
        if (!more || !(more->isNumber() || more->isBool())) {
            log.log("Expected %{public}s key to be of type %{public}s", std::string(kMoreTransactionsComingKey), "NSNumber");
            return;
        }
        answer(merge({}, remote), source, token, more);
        return;
    }
    answer(merge({}, remote), source, nullptr, nullptr);
}

void MergeTransactions::answer(const std::optional<common::Dictionary>& result, SyncSource source, const common::Value* token,
                               const common::Value* more) {
    common::Value info(common::Dictionary{});
    if (result) info.set(std::string(kMergeTransactionsResultKey), common::Value(*result));
    info.set(std::string(kSyncSourceKey), common::Value(static_cast<int>(source)));
    if (token) info.set(std::string(kChangeTokenKey), *token);
    if (more) info.set(std::string(kMoreTransactionsComingKey), *more);
    platform::NotificationCenter::defaultCenter().post(std::string(kRemoteTransactionsAppliedNotification), nullptr, std::move(info));
}

std::optional<common::Dictionary> MergeTransactions::merge(const ch::CHTransactions& local, const ch::CHTransactions& remote) {
    if (remote.empty()) {
        logHandle().log("No remote transactions");
        return std::nullopt;
    }
    const ch::CHTransactions filtered = filterRemoteTransactions(remote, local);
    logHandle().log("Applying %ld remote transactions", static_cast<long>(filtered.size()));
    applyLocalTransactions_.apply(filtered);
    std::int64_t inserts = 0, updates = 0, deletes = 0;
    for (const ch::CHTransaction& transaction : filtered) {
        if (transaction.type == 0) ++inserts;
        else if (transaction.type == 1) ++updates;
        else if (transaction.type == 2) ++deletes;
    }
    logHandle().log("Applied %lu insert %lu update %lu delete transactions", static_cast<unsigned long>(inserts),
                    static_cast<unsigned long>(updates), static_cast<unsigned long>(deletes));
    return common::Dictionary{{"Insert", common::Value(inserts)}, {"Update", common::Value(updates)}, {"Delete", common::Value(deletes)}};
}

ch::CHTransactions MergeTransactions::filterRemoteTransactions(const ch::CHTransactions& remote, const ch::CHTransactions& local) {
    const auto& log = logHandle();
    log.log("Filtering %lu remote transactions with local data store", static_cast<unsigned long>(remote.size()));
    ch::CHTransactions generated, passing;
    for (const ch::CHTransaction& transaction : remote) {
        auto call = unarchiveCallObject(transaction.record);
        if (!call) continue;
        const std::string id = call->uniqueId.value_or("(null)");
        bool matchedLocal = false;
        for (const ch::CHTransaction& pending : local) {
            if (pending.type != transaction.type) continue;
            auto localCall = unarchiveCallObject(pending.record);
            if (localCall && ch::match(*localCall, *call)) {
                log.log("Matched local %{public}s transaction for %{public}s", ch::CHTransaction::toString(transaction.type), id);
                matchedLocal = true;
                break;
            }
        }
        if (matchedLocal) continue;
        log.log("Searching for call %{public}s in local data store", id);
        std::optional<ch::CHRecentCall> stored;
        if (auto byId = database_->fetchObjectWithUniqueId(call->uniqueId.value_or("")); byId && *byId) stored = std::move(**byId);
        if (!stored) {
            log.log("Did not find call %{public}s in data store, attempting to fingerprint", id);
            stored = database_->matchCallWithFingerprint(*call);
        }
        if (!stored) {
            passing.push_back(transaction);
            continue;
        }
        if (transaction.type != 0) {
            log.log("Keeping remote %{public}s transaction for call record %{public}s", ch::CHTransaction::toString(transaction.type), id);
            passing.push_back(transaction);
            continue;
        }
        if (auto update = reconcileTransaction(transaction.type, *stored, *call)) generated.push_back(std::move(*update));
        log.log("Dropping remote insert transaction for call record %{public}s", id);
    }
    generated.insert(generated.end(), passing.begin(), passing.end());
    return generated;
}

std::optional<ch::CHTransaction> MergeTransactions::reconcileTransaction(std::int32_t type, const ch::CHRecentCall& local,
                                                                         const ch::CHRecentCall& remote) {
    if (type != 0) return std::nullopt;
    const bool localIncoming = local.callStatus == ch::kCallStatusDeclined || local.callStatus == ch::kCallStatusMissed;
    if (remote.callStatus != ch::kCallStatusAnswered || !localIncoming) return std::nullopt;
    const auto& log = logHandle();
    const std::string localId = local.uniqueId.value_or("(null)");
    log.log("Reconciling %{public}s %{public}s call %{public}s", ch::CHRecentCall::callStatusAsString(local.callStatus),
            ch::CHRecentCall::callTypeAsString(local.callType), localId);
    log.log("With remote %{public}s %{public}s call %{public}s", ch::CHRecentCall::callStatusAsString(remote.callStatus),
            ch::CHRecentCall::callTypeAsString(remote.callType), remote.uniqueId.value_or("(null)"));
    log.log("Generating update transaction for call %{public}s", localId);
    log.log("Updating status from %{public}s to %{public}s", ch::CHRecentCall::callStatusAsString(local.callStatus),
            ch::CHRecentCall::callStatusAsString(remote.callStatus));
    auto text = [](const std::optional<double>& v) { return v ? std::to_string(*v) : std::string("(null)"); };
    log.log("Updating bytes of data used from %{public}s to %{public}s", text(local.bytesOfDataUsed), text(remote.bytesOfDataUsed));
    ch::CHRecentCall update;
    update.uniqueId = local.uniqueId;
    update.callStatus = remote.callStatus;
    update.bytesOfDataUsed = remote.bytesOfDataUsed;
    // The stored read state stands: the update carries only the status and the data use.
    update.read = local.read;
    auto transaction = ch::CHTransaction::withCall(ch::CHTransactionType::Update, update);
    if (!transaction) return std::nullopt;
    return std::move(*transaction);
}

std::optional<ch::CHRecentCall> MergeTransactions::unarchiveCallObject(const common::Bytes& data) {
    auto call = ch::CHRecentCall::fromArchivedData(data);
    if (!call) {
        logHandle().error("Failed to unarchive the call object reason: %@ exception name: %{public}s", call.error(), "NSInvalidUnarchiveOperationException");
        return std::nullopt;
    }
    return std::move(*call);
}

}  // namespace calllogferry
