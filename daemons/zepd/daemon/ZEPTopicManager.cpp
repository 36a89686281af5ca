/*
 * Keeps the topics of three categories and works out when a new filter has to go to the server. A
 * change in the normal or ALS group is merged into one desired filter, which is compared with the
 * server group, the last filter committed. The kind of difference decides whether the delegate is
 * asked at once, after a timer, or when sending becomes power efficient. Until then the server
 * group stays as it was, so later changes are still measured against the committed filter.
 */
#include "daemons/zepd/daemon/ZEPTopicManager.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/log/Log.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/ZEPPowerLog.h"
#include "daemons/zepd/metrics/ZEPMetricLogging.h"
#include "daemons/zepd/protocol/TopicHash.h"
#include "platform/connectiontimers/ConnectionTimer.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/push/PushProtocol.h"

namespace zepd {

namespace {

const common::Log kZEPTopicManagerLog{"com.tamsor.zepd", "topics"};

TopicSet valuesOf(const TopicHashMap& map) {
    TopicSet out;
    for (const auto& [hash, topic] : map) out.insert(topic);
    return out;
}
TopicSet unite(const TopicSet& a, const TopicSet& b) {
    TopicSet out = a;
    out.insert(b.begin(), b.end());
    return out;
}
// The set algorithms here and in intersect() need both inputs sorted in the same order, so
// TopicSet must remain an ordered set.
TopicSet minus(const TopicSet& a, const TopicSet& b) {
    TopicSet out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}
TopicSet intersect(const TopicSet& a, const TopicSet& b) {
    TopicSet out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}
std::string join(const TopicSet& topics, const char* separator) {
    std::string out;
    for (const auto& t : topics) {
        if (!out.empty()) out += separator;
        out += t;
    }
    return out;
}
std::string prettySet(const TopicSet& topics) { return "{(" + join(topics, ", ") + ")}"; }
std::string prettyMap(const TopicHashMap& map) { return prettySet(valuesOf(map)); }

// Text that does not fit in 63 characters is cut off, not overrun.
std::string objectName(const char* cls, const void* object) {
    char text[64];
    std::snprintf(text, sizeof text, "<%s: %p>", cls, object);
    return text;
}

}  // namespace

// ZEPTopicChangeNone has no case, so it comes out as UnknownChange with its number.
std::string ZEPTopicChangeReasonString(long reason) {
    switch (reason) {
    case ZEPTopicChangeNewlyRemoved: return "NewlyRemoved";
    case ZEPTopicChangeOther: return "Other";
    case ZEPTopicChangeUpgraded: return "Upgraded";
    case ZEPTopicChangeDowngraded: return "Downgraded";
    case ZEPTopicChangeRedlisted: return "Redlisted";
    case ZEPTopicChangeNewlyIgnored: return "NewlyIgnored";
    case ZEPTopicChangeWhitelisted: return "Whitelisted";
    case ZEPTopicChangeNewlyEnabled: return "NewlyEnabled";
    case ZEPTopicChangeCount: return "Count - Not expected";
    default: return "UnknownChange " + std::to_string(reason);
    }
}

std::string ZEPTopicCategoryString(long category) {
    switch (category) {
    case kZEPTopicCategoryNormal: return "Normal";
    case kZEPTopicCategoryUsesALS: return "UsesALS";
    case kZEPTopicCategoryServer: return "Server";
    default: return "UnknownCategory " + std::to_string(category);
    }
}

// The wildcard topic is left out and so never reaches a group's lists. When two topics give the
// same hash, emplace keeps the first.
void ZEPTopicGroup::populateHashDictionary(TopicHashMap& map, const TopicSet& topics) {
    for (const auto& topic : topics)
        if (topic != platform::push::kWildcardTopic) map.emplace(ZEPCopyHashForString(topic), topic);
}

TopicSet ZEPTopicGroup::enabledTopics() const { return valuesOf(enabled_); }
TopicSet ZEPTopicGroup::ignoredTopics() const { return valuesOf(ignored_); }
TopicSet ZEPTopicGroup::opportunisticTopics() const { return valuesOf(opportunistic_); }
TopicSet ZEPTopicGroup::recentlyRemovedTopics() const {
    return recentlyRemoved_ ? valuesOf(*recentlyRemoved_) : TopicSet{};
}

// Compares the new lists with the stored ones, returns the most urgent kind of change and, unless
// `pretend` is set, stores the new lists. The answer is worked out before anything is overwritten.
int ZEPTopicGroup::setEnabledTopics(const TopicSet& e, const TopicSet& i, const TopicSet& o, bool pretend) {
    TopicHashMap oldEnabled = enabled_, oldIgnored = ignored_, oldOpportunistic = opportunistic_;
    std::optional<TopicHashMap> oldRemoved = recentlyRemoved_;
    TopicHashMap newEnabled, newIgnored, newOpportunistic;
    populateHashDictionary(newEnabled, e);
    populateHashDictionary(newIgnored, i);
    populateHashDictionary(newOpportunistic, o);

    const TopicSet oldE = valuesOf(oldEnabled), oldI = valuesOf(oldIgnored), oldO = valuesOf(oldOpportunistic);
    const TopicSet oldR = oldRemoved ? valuesOf(*oldRemoved) : TopicSet{};
    // Topics known before, in whichever list, that are in none of the new ones. Earlier removals
    // carry over: with a and b enabled and c recently removed, enabling just a gives {b, c}, of
    // which only b counts as newly removed.
    const TopicSet removed = minus(minus(minus(unite(unite(oldE, oldI), unite(oldO, oldR)), e), i), o);
    const TopicSet valuesE = valuesOf(newEnabled), valuesI = valuesOf(newIgnored), valuesO = valuesOf(newOpportunistic);

    // Checked from the least to the most urgent; the last found decides.
    const std::vector<std::pair<int, TopicSet>> candidates{
        {ZEPTopicChangeNewlyRemoved, minus(removed, oldR)},
        {ZEPTopicChangeUpgraded, intersect(valuesO, oldI)},
        {ZEPTopicChangeDowngraded, intersect(valuesO, oldE)},
        {ZEPTopicChangeRedlisted, intersect(unite(oldE, oldO), valuesI)},
        {ZEPTopicChangeNewlyIgnored, minus(minus(minus(valuesI, oldE), oldO), oldI)},
        {ZEPTopicChangeWhitelisted, intersect(unite(oldI, oldO), valuesE)},
        {ZEPTopicChangeNewlyEnabled, minus(minus(minus(unite(valuesE, valuesO), oldE), oldI), oldO)},
    };
    // Example: a and b were enabled, now c is enabled and a ignored. Found are NewlyRemoved {b},
    // Redlisted {a} and NewlyEnabled {c}, and the last one, NewlyEnabled, is the reason. A topic
    // coming back from the recently removed list also counts as newly enabled.
    std::vector<std::pair<int, TopicSet>> found;
    for (const auto& c : candidates)
        if (!c.second.empty()) found.push_back(c);
    // With no candidate found, equal maps mean no change and any other difference is Other.
    int reason = found.empty() ? (newEnabled == oldEnabled && newIgnored == oldIgnored && newOpportunistic == oldOpportunistic
                                      ? ZEPTopicChangeNone
                                      : ZEPTopicChangeOther)
                               : found.back().first;
    // A trial run ends here: nothing is stored, logged or sent to the metrics.
    if (pretend) return reason;

    enabled_ = std::move(newEnabled);
    ignored_ = std::move(newIgnored);
    opportunistic_ = std::move(newOpportunistic);
    TopicHashMap removedMap;
    populateHashDictionary(removedMap, removed);
    // Replaced on every real update, so after one the list is present even when it is empty.
    recentlyRemoved_ = std::move(removedMap);

    // The metrics and the power log follow the merged server filter, not the groups that feed it.
    if (category_ != kZEPTopicCategoryServer) return reason;
    if (reason != ZEPTopicChangeNone) {
        // Every kind found is logged topic by topic, with the deciding one marked. The filter
        // change itself is logged once, with that kind's topic count and first topic; empty sets
        // were never put in `found`, so begin() is valid.
        for (const auto& [r, topics] : found) {
            for (const auto& topic : topics) ZEPTLMLogPushTopicPolicyChanged(std::nullopt, topic, r, r == reason);
            if (r == reason)
                ZEPTLMLogPushFilterChanged(std::nullopt, r, static_cast<double>(topics.size()), *topics.begin());
        }
    }
    logChanges("enabled", oldE, valuesE);
    logChanges("ignored", oldI, valuesI);
    logChanges("opportunistic", oldO, valuesO);
    logChanges("recentlyRemoved", oldR, removed);
    return reason;
}

// When the power log does not want the event, the ordinary log lines are skipped too.
void ZEPTopicGroup::logChanges(const char* list, const TopicSet& oldTopics, const TopicSet& newTopics) const {
    if (!ZEPShouldPowerLogEvent("Topics Added or Removed")) return;
    const TopicSet added = minus(newTopics, oldTopics), removed = minus(oldTopics, newTopics);
    const std::string self = objectName("ZEPTopicGroup", this);
    if (!added.empty()) kZEPTopicManagerLog.info("%{public}s These %{public}s topics have been added %{public}s", self, list, prettySet(added));
    if (!removed.empty())
        kZEPTopicManagerLog.info("%{public}s These %{public}s topics have been removed %{public}s", self, list, prettySet(removed));
    if (added.empty() && removed.empty()) return;
    ZEPPowerLog("Topics Added or Removed",
                {{"TopicCategory", common::Value(list)},
                 {"AddedTopics", common::Value(join(added, ","))},
                 {"RemovedTopics", common::Value(join(removed, ","))},
                 {"Environment", common::Value(environment_ ? environment_->name() : std::string())}});
}

std::string ZEPTopicGroup::logString() const {
    return objectName("ZEPTopicGroup", this) + ":" + "enabled: " + prettyMap(enabled_) +
           "opportunistic: " + prettyMap(opportunistic_) + "ignored: " + prettyMap(ignored_);
}

ZEPTopicManager::ZEPTopicManager(const ZEPEnvironment* environment) : environment_(environment) {
    // A group's index is its category number, which the lookups below rely on.
    for (long c = 0; c < 3; ++c) groups_[static_cast<std::size_t>(c)] = std::make_unique<ZEPTopicGroup>(environment, c);
}

// The timer's callback holds a bare pointer to this manager, so the timer must be invalidated
// before the manager goes away.
ZEPTopicManager::~ZEPTopicManager() { clearPendingTimer(); }

int ZEPTopicManager::setEnabledTopics(const TopicSet& e, const TopicSet& i, const TopicSet& o, long category) {
    return setTopicsForCategory(e, i, o, category, false);
}

int ZEPTopicManager::setTopicsForCategory(const TopicSet& e, const TopicSet& i, const TopicSet& o, long category,
                                          bool pretend) {
    // at() throws for a category outside 0 to 2; a negative one turns into a huge index and throws
    // as well.
    int reason = groups_.at(static_cast<std::size_t>(category))->setEnabledTopics(e, i, o, pretend);
    // The group has stored its lists by now, so the merge reads the new ones. The server category
    // is excluded because the merge itself calls this method with it and would otherwise recurse.
    if (reason != ZEPTopicChangeNone && category != kZEPTopicCategoryServer) processTopicChangeImmediately(false, true);
    return reason;
}

// Merges the normal and ALS groups into the server's three lists and either commits the result
// (`immediately`) or just classifies it and schedules a later commit. Each topic ends up in one
// list: enabled wins over opportunistic, and opportunistic over ignored.
void ZEPTopicManager::processTopicChangeImmediately(bool immediately, bool alertDelegate) {
    const ZEPTopicGroup& normal = *groups_[0];
    const ZEPTopicGroup& als = *groups_[1];
    TopicSet desired = unite(normal.enabledTopics(), als.enabledTopics());
    // While the global budget lasts, ALS opportunistic topics count as enabled unless inhibited.
    // With x and y opportunistic and y inhibited, x is enabled and y stays opportunistic; once the
    // budget is saturated, both are opportunistic.
    if (!globalALSBudgetSaturated_)
        desired = unite(desired, minus(als.opportunisticTopics(), alsInhibitedTopics_.value_or(TopicSet{})));
    const TopicSet opportunistic = minus(unite(normal.opportunisticTopics(), als.opportunisticTopics()), desired);
    const TopicSet ignored = minus(minus(unite(normal.ignoredTopics(), als.ignoredTopics()), desired), opportunistic);

    // Whatever was pending is dropped first, since this pass recomputes the whole filter and
    // schedules again if needed. It also means that a change undone before it was sent leaves
    // nothing pending.
    scheduleServerUpdate(false, false);
    // Without `immediately` this is a trial run, and the server group keeps the last committed
    // filter.
    const int reason = setTopicsForCategory(desired, ignored, opportunistic, kZEPTopicCategoryServer, !immediately);
    if (reason == ZEPTopicChangeNone) {
        kZEPTopicManagerLog.info("%{public}s no change detected between the new and old server filter - cancelling any pending updates",
                  objectName("ZEPTopicManager", this));
        return;
    }
    if (immediately) {
        if (alertDelegate && delegate_) {
            // Recently removed topics pile up from one update to the next and are forgotten here,
            // just before the delegate is asked to send. A commit that does not alert the delegate
            // keeps them.
            for (auto& group : groups_) group->setHashesToRecentlyRemovedTopics(std::nullopt);
            delegate_->topicManagerRequestToSendFilter(*this);
        }
        return;
    }
    // The more urgent the change, the shorter the wait. Removals wait for the long timer, the
    // middle group waits without a timer for a power-efficient moment, whitelisting takes
    // whichever comes first of that and the short timer, and newly enabled topics go out now.
    switch (reason) {
    case ZEPTopicChangeNewlyRemoved: scheduleServerUpdate(true, true, false); break;
    case ZEPTopicChangeOther:
    case ZEPTopicChangeUpgraded:
    case ZEPTopicChangeDowngraded:
    case ZEPTopicChangeRedlisted:
    case ZEPTopicChangeNewlyIgnored: scheduleServerUpdate(true, false, true); break;
    case ZEPTopicChangeWhitelisted: scheduleServerUpdate(true, true, true); break;
    // Runs the merge again, this time committing it. The trial run stored nothing, so the second
    // pass finds the same difference, and it returns before this switch, so the recursion is one
    // level deep.
    case ZEPTopicChangeNewlyEnabled: processTopicChangeImmediately(true, alertDelegate); break;
    default: break;
    }
}

// `shortInterval` does two jobs: it picks the timer's length and marks the update as one that may
// go out as soon as sending is power efficient. With `update` false the other arguments are
// ignored and anything pending is cancelled.
void ZEPTopicManager::scheduleServerUpdate(bool update, bool withTimer, bool shortInterval) {
    if (!update) {
        clearPendingTimer();
        return;
    }
    // Sending is cheap right now, so there is no reason to wait. The immediate pass this starts
    // only cancels pending updates and never schedules one, so it does not loop back here.
    if (powerEfficient_ && shortInterval) {
        pendingFilterTimerFired();
        return;
    }
    if (withTimer) {
        clearPendingTimer();
        pendingFilterTimer_ = std::make_unique<platform::connectiontimers::ConnectionTimer>(
            shortInterval ? kZEPPendingFilterShortInterval : kZEPPendingFilterLongInterval, "ZEPTopicManager",
            platform::connectiontimers::Waking::WakesSystem, [this] { pendingFilterTimerFired(); },
            platform::device::Device::shared());
        pendingFilterTimer_->setMinimumEarlyFireProportion(1.0);
        pendingFilterTimer_->scheduleInQueue(platform::Queue::main());
    }
    // Set last, because clearPendingTimer() above resets it. An update on the long timer is not
    // marked, so becoming power efficient does not hurry it.
    pendingServerUpdate_ = shortInterval;
}

void ZEPTopicManager::clearPendingTimer() {
    if (pendingFilterTimer_) {
        pendingFilterTimer_->invalidate();
        pendingFilterTimer_.reset();
    }
    pendingServerUpdate_ = false;
}

// Common end of every wait, whether the timer ran out or sending became power efficient: the
// pending state is cleared and the filter is merged afresh, committed and handed to the delegate.
void ZEPTopicManager::pendingFilterTimerFired() {
    clearPendingTimer();
    processTopicChangeImmediately(true, true);
}

void ZEPTopicManager::processPendingChangeIfNeeded() {
    if (pendingServerUpdate_) pendingFilterTimerFired();
}

std::optional<double> ZEPTopicManager::pendingFilterTimerInterval() const {
    if (!pendingFilterTimer_) return std::nullopt;
    return pendingFilterTimer_->interval();
}

// Turning this on sends an update marked as pending; turning it off just affects how later changes
// are scheduled.
void ZEPTopicManager::setIsPowerEfficientToSendFilter(bool efficient) {
    powerEfficient_ = efficient;
    if (efficient) processPendingChangeIfNeeded();
}

void ZEPTopicManager::setGlobalALSBudgetSaturated(bool saturated) {
    // An unchanged value returns early, which avoids cancelling and restarting a pending timer for
    // nothing.
    if (saturated == globalALSBudgetSaturated_) return;
    globalALSBudgetSaturated_ = saturated;
    processTopicChangeImmediately(false, true);
}

void ZEPTopicManager::addToALSInhibitedTopics(const std::optional<std::string>& topic) {
    if (!topic) return;
    if (!alsInhibitedTopics_) alsInhibitedTopics_.emplace();
    // A topic already inhibited changes nothing, so the filter is not merged again.
    if (!alsInhibitedTopics_->insert(*topic).second) return;
    processTopicChangeImmediately(false, true);
}

void ZEPTopicManager::removeFromALSInhibitedTopics(const std::string& topic) {
    if (!alsInhibitedTopics_ || !alsInhibitedTopics_->erase(topic)) return;
    // The set goes back to absent when its last topic leaves; the merge treats absent and empty
    // alike.
    if (alsInhibitedTopics_->empty()) alsInhibitedTopics_.reset();
    processTopicChangeImmediately(false, true);
}

// Commits the current filter without alerting the delegate, then hands the category's hash lists
// to the block before returning. The commit comes first so that the server category's lists are up
// to date when the block sees them. It takes place even when there is no block.
void ZEPTopicManager::performFilterBlock(FilterBlock block, long category) {
    processTopicChangeImmediately(true, false);
    if (!block) return;
    const ZEPTopicGroup& g = group(category);
    std::move(block)(g.hashesToEnabledTopics(), g.hashesToIgnoredTopics(), g.hashesToOpportunisticTopics());
}

// `map` selects which list of a group to search. Just the normal and ALS groups are searched, in
// that order; the server group is merged from them and may lag behind while an update is pending.
std::optional<std::string> ZEPTopicManager::lookUp(const common::Bytes& hash,
                                                   const TopicHashMap& (ZEPTopicGroup::*map)() const) const {
    for (long c = 0; c < 2; ++c) {
        const TopicHashMap& m = (groups_[static_cast<std::size_t>(c)].get()->*map)();
        if (auto it = m.find(hash); it != m.end()) return it->second;
    }
    return std::nullopt;
}

std::optional<std::string> ZEPTopicManager::hasEnabledTopicHash(const common::Bytes& hash) const {
    return lookUp(hash, &ZEPTopicGroup::hashesToEnabledTopics);
}
std::optional<std::string> ZEPTopicManager::hasIgnoredTopicHash(const common::Bytes& hash) const {
    return lookUp(hash, &ZEPTopicGroup::hashesToIgnoredTopics);
}
std::optional<std::string> ZEPTopicManager::hasOpportunisticTopicHash(const common::Bytes& hash) const {
    return lookUp(hash, &ZEPTopicGroup::hashesToOpportunisticTopics);
}
// Does not use lookUp() because this map is optional and is absent after the delegate has been
// asked to send.
std::optional<std::string> ZEPTopicManager::hasRecentlyRemovedTopicHash(const common::Bytes& hash) const {
    for (long c = 0; c < 2; ++c) {
        const auto& removed = groups_[static_cast<std::size_t>(c)]->hashesToRecentlyRemovedTopics();
        if (!removed) continue;
        if (auto it = removed->find(hash); it != removed->end()) return it->second;
    }
    return std::nullopt;
}
std::optional<std::string> ZEPTopicManager::hasOpportunisticTopicHash(const common::Bytes& hash, long category) const {
    // Unlike the lookups above, this one also accepts the server category, 2. The range is checked
    // first, so a bad category yields nothing.
    if (category < 0 || category > 2 || hash.empty()) return std::nullopt;
    const TopicHashMap& m = group(category).hashesToOpportunisticTopics();
    if (auto it = m.find(hash); it != m.end()) return it->second;
    return std::nullopt;
}
// Tries the lists in a fixed order and returns the topic's name, which does not tell the caller
// which list matched.
std::optional<std::string> ZEPTopicManager::hasTopicHash(const common::Bytes& hash) const {
    if (auto t = hasOpportunisticTopicHash(hash)) return t;
    if (auto t = hasEnabledTopicHash(hash)) return t;
    if (auto t = hasIgnoredTopicHash(hash)) return t;
    return hasRecentlyRemovedTopicHash(hash);
}

// Ignored topics do not count as listening. The server group is included, so a topic still in the
// committed filter counts even after its own group has dropped it.
bool ZEPTopicManager::hasListeningTopics() const {
    return std::any_of(groups_.begin(), groups_.end(), [](const auto& g) {
        return !g->hashesToEnabledTopics().empty() || !g->hashesToOpportunisticTopics().empty();
    });
}

std::string ZEPTopicManager::logStringForCategory(long category) const {
    const ZEPTopicGroup& g = group(category);
    return objectName("ZEPTopicManager", this) + ": { " + "\tEnabled" + prettyMap(g.hashesToEnabledTopics()) +
           "\tIgnored" + prettyMap(g.hashesToIgnoredTopics()) + "\tOpportunistic" +
           prettyMap(g.hashesToOpportunisticTopics()) + "\t}";
}

std::string ZEPTopicManager::logString() const {
    std::string out = objectName("ZEPTopicManager", this) + ": { ";
    for (long c = 0; c < 3; ++c) out += ZEPTopicCategoryString(c) + ":\n" + group(c).logString() + "\n";
    return out + "}";
}

}  // namespace zepd
