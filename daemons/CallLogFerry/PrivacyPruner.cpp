#include "daemons/CallLogFerry/PrivacyPruner.h"

#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/ProcessSupport.h"
#include "platform/notecenter/NoteCenter.h"

namespace calllogferry {

namespace ch = platform::callhistory;

std::shared_ptr<DeduVirurezDBPrivacyPruner> DeduVirurezDBPrivacyPruner::create(std::shared_ptr<ch::DialmereDBClientHandle> database) {
    auto pruner = std::shared_ptr<DeduVirurezDBPrivacyPruner>(new DeduVirurezDBPrivacyPruner(std::move(database)));
    std::weak_ptr<DeduVirurezDBPrivacyPruner> weak = pruner;
    auto& center = platform::notecenter::NoteCenter::distributed();
    center.addObserver(pruner.get(), std::string(ch::kCallRecordInsertedNotification), std::nullopt, [weak](const platform::notecenter::Note&) {
        if (auto self = weak.lock()) self->prune();
    });
    if (auto heard = center.hearOtherProcesses(); !heard)
        pruner->logHandle().error("Cannot hear other processes' insertions: %@", heard.error());
    pruner->prune();
    return pruner;
}

DeduVirurezDBPrivacyPruner::DeduVirurezDBPrivacyPruner(std::shared_ptr<ch::DialmereDBClientHandle> database)
    : CHSynchronizedLoggable("DeduVirurezDBPrivacyPruner"), dbHandle_(std::move(database)) {}

DeduVirurezDBPrivacyPruner::~DeduVirurezDBPrivacyPruner() { platform::notecenter::NoteCenter::distributed().removeEveryObserver(this); }

namespace {

// Every call whose unique id is not in `keep`. A call without a unique id is in no list, so an
// invisible one goes too; one that the user sees (it answered one of `visible`) has nothing to
// keep it by and is spared on the same terms.
ch::CHPredicate deletePredicate(const ch::CHPredicate (&visible)[3], common::Array keep) {
    const std::string key(ch::kCallRecordUniqueIdKey);
    ch::CHPredicate out{"NOT (%K IN %@) AND NOT (%K == %@ AND visible == %@ AND (",
                        {common::Value(key), common::Value(std::move(keep)), common::Value(key), common::Value(), common::Value(true)}};
    for (std::size_t i = 0; i < 3; ++i) {
        out.format += (i ? " OR (" : "(") + visible[i].format + ")";
        out.arguments.insert(out.arguments.end(), visible[i].arguments.begin(), visible[i].arguments.end());
    }
    out.format += "))";
    return out;
}

}  // namespace

void DeduVirurezDBPrivacyPruner::prune() {
    execute([self = shared_from_this()] { self->pruneSync(); });
}

std::optional<std::int64_t> DeduVirurezDBPrivacyPruner::pruneSync() {
    const auto& log = logHandle();
    log.log("Pruning call history database");
    ch::XPCTransaction transaction("Pruning database");
    const std::string video(ch::kServiceProviderVideo);
    const ch::CHPredicate predicates[] = {
        {"service_provider == %@ AND call_category == %@", {video, common::Value(1)}},
        {"service_provider == %@ AND call_category == %@", {video, common::Value(2)}},
        {"service_provider != %@", {video}},
    };
    const char* messages[] = {"VZ audio calls visible to user: %lu", "VZ video calls visible to user: %lu", "Non VZ calls visible to user: %lu"};
    // The fetches and the delete are one transaction: a call made meanwhile is either seen
    // visible or made after the delete, never deleted unseen.
    std::optional<std::int64_t> pruned;
    bool fetched = false;
    auto done = dbHandle_->performTransaction([&]() -> common::Result<void> {
        common::Array keep;
        for (int i = 0; i < 3; ++i) {
            auto visible = dbHandle_->fetchObjectsWithPredicate(predicates[i]);
            if (!visible) {
                // A list missing one kind would delete every call of that kind.
                log.error("Could not fetch the calls visible to the user, pruning nothing: %@", visible.error());
                return common::Unexpected(visible.error());
            }
            log.log(messages[i], static_cast<unsigned long>(visible->size()));
            for (const ch::CHRecentCall& call : *visible)
                if (call.uniqueId) keep.push_back(common::Value(*call.uniqueId));
        }
        fetched = true;
        pruned = TRY(dbHandle_->deleteWithPredicate(deletePredicate(predicates, std::move(keep))));
        return {};
    });
    if (!fetched) return std::nullopt;
    const bool deleted = done && pruned;
    const std::int64_t count = deleted ? *pruned : 0;
    log.log("Successfully pruned %lu calls from database result: %{public}s", static_cast<unsigned long>(count), ch::getBoolAsString(deleted));
    if (!deleted) return std::nullopt;
    return count;
}

}  // namespace calllogferry
