#pragma once
// Topics of one push token, in three categories: 0 "Normal" (clients without app-launch
// statistics), 1 "UsesALS" (clients with them), both filled by the courier, and 2 "Server",
// the filter last committed for the server. Each category is a topic group of maps from topic
// hash to topic. Every change is classified by how urgent it is (the change reasons), and the
// manager decides when the server must get a new filter: at once for a newly enabled topic,
// after 30 seconds for a short change that cannot wait for a power-efficient moment, after 300
// seconds for a removal, or at the next power-efficient moment. A topic that leaves every
// list stays "recently removed" until the next filter is requested.
//
// Lives on the daemon's main queue; the pending-filter timer is a persistent-connection timer
// of the device ("ZEPTopicManager") on the main queue.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/core/Callback.h"
#include "common/value/Value.h"

namespace platform::connectiontimers {
class ConnectionTimer;
}

namespace zepd {

class ZEPEnvironment;
class ZEPTopicManager;

using TopicSet = std::set<std::string>;
using TopicHashMap = std::map<common::Bytes, std::string>;

enum ZEPTopicChangeReason : int {
    ZEPTopicChangeNone = 0,
    ZEPTopicChangeNewlyRemoved = 1,
    ZEPTopicChangeOther = 2,
    ZEPTopicChangeUpgraded = 3,
    ZEPTopicChangeDowngraded = 4,
    ZEPTopicChangeRedlisted = 5,
    ZEPTopicChangeNewlyIgnored = 6,
    ZEPTopicChangeWhitelisted = 7,
    ZEPTopicChangeNewlyEnabled = 8,
    ZEPTopicChangeCount = 9,
};
std::string ZEPTopicChangeReasonString(long reason);

inline constexpr long kZEPTopicCategoryNormal = 0;
inline constexpr long kZEPTopicCategoryUsesALS = 1;
inline constexpr long kZEPTopicCategoryServer = 2;
std::string ZEPTopicCategoryString(long category);

inline constexpr double kZEPPendingFilterShortInterval = 30;
inline constexpr double kZEPPendingFilterLongInterval = 300;

class ZEPTopicGroup {
public:
    ZEPTopicGroup(const ZEPEnvironment* environment, long category) : environment_(environment), category_(category) {}

    // hash -> topic for every topic but "*".
    static void populateHashDictionary(TopicHashMap& map, const TopicSet& topics);

    // Replaces the three lists and answers the change reason; with `pretend` nothing changes.
    int setEnabledTopics(const TopicSet& enabled, const TopicSet& ignored, const TopicSet& opportunistic, bool pretend);

    TopicSet enabledTopics() const;
    TopicSet ignoredTopics() const;
    TopicSet opportunisticTopics() const;
    TopicSet recentlyRemovedTopics() const;
    const TopicHashMap& hashesToEnabledTopics() const { return enabled_; }
    const TopicHashMap& hashesToIgnoredTopics() const { return ignored_; }
    const TopicHashMap& hashesToOpportunisticTopics() const { return opportunistic_; }
    const std::optional<TopicHashMap>& hashesToRecentlyRemovedTopics() const { return recentlyRemoved_; }
    void setHashesToRecentlyRemovedTopics(std::optional<TopicHashMap> map) { recentlyRemoved_ = std::move(map); }
    long category() const { return category_; }
    std::string logString() const;

private:
    void logChanges(const char* list, const TopicSet& oldTopics, const TopicSet& newTopics) const;

    const ZEPEnvironment* environment_;
    long category_;
    TopicHashMap enabled_, ignored_, opportunistic_;
    std::optional<TopicHashMap> recentlyRemoved_;
};

class ZEPTopicManagerDelegate {
public:
    virtual ~ZEPTopicManagerDelegate() = default;
    virtual void topicManagerRequestToSendFilter(ZEPTopicManager& manager) = 0;
};

class ZEPTopicManager {
public:
    explicit ZEPTopicManager(const ZEPEnvironment* environment);
    ~ZEPTopicManager();
    ZEPTopicManager(const ZEPTopicManager&) = delete;
    ZEPTopicManager& operator=(const ZEPTopicManager&) = delete;

    ZEPTopicManagerDelegate* delegate() const { return delegate_; }
    void setDelegate(ZEPTopicManagerDelegate* delegate) { delegate_ = delegate; }

    // For categories 0 and 1.
    int setEnabledTopics(const TopicSet& enabled, const TopicSet& ignored, const TopicSet& opportunistic, long category);

    // Categories 0 then 1, never the server's.
    std::optional<std::string> hasEnabledTopicHash(const common::Bytes& hash) const;
    std::optional<std::string> hasIgnoredTopicHash(const common::Bytes& hash) const;
    std::optional<std::string> hasOpportunisticTopicHash(const common::Bytes& hash) const;
    std::optional<std::string> hasRecentlyRemovedTopicHash(const common::Bytes& hash) const;
    std::optional<std::string> hasOpportunisticTopicHash(const common::Bytes& hash, long category) const;
    std::optional<std::string> hasTopicHash(const common::Bytes& hash) const;
    bool hasListeningTopics() const;

    void setIsPowerEfficientToSendFilter(bool efficient);
    bool isPowerEfficientToSendFilter() const { return powerEfficient_; }
    void setGlobalALSBudgetSaturated(bool saturated);
    void addToALSInhibitedTopics(const std::optional<std::string>& topic);
    void removeFromALSInhibitedTopics(const std::string& topic);

    using FilterBlock = common::OnceCallback<void(const TopicHashMap& enabled, const TopicHashMap& ignored,
                                                  const TopicHashMap& opportunistic)>;
    // Commits pending changes without telling the delegate, then calls the block at once with
    // the category's maps.
    void performFilterBlock(FilterBlock block, long category);

    const ZEPTopicGroup& group(long category) const { return *groups_.at(static_cast<std::size_t>(category)); }
    bool pendingServerUpdate() const { return pendingServerUpdate_; }
    // The running pending-filter timer's interval.
    std::optional<double> pendingFilterTimerInterval() const;
    std::string logStringForCategory(long category) const;
    std::string logString() const;

private:
    int setTopicsForCategory(const TopicSet& e, const TopicSet& i, const TopicSet& o, long category, bool pretend);
    void processTopicChangeImmediately(bool immediately, bool alertDelegate);
    void scheduleServerUpdate(bool update, bool withTimer, bool shortInterval = true);
    void clearPendingTimer();
    void pendingFilterTimerFired();
    void processPendingChangeIfNeeded();
    std::optional<std::string> lookUp(const common::Bytes& hash, const TopicHashMap& (ZEPTopicGroup::*map)() const) const;

    const ZEPEnvironment* environment_;
    std::array<std::unique_ptr<ZEPTopicGroup>, 3> groups_;
    std::optional<TopicSet> alsInhibitedTopics_;
    std::unique_ptr<platform::connectiontimers::ConnectionTimer> pendingFilterTimer_;
    ZEPTopicManagerDelegate* delegate_ = nullptr;
    bool powerEfficient_ = false;
    bool globalALSBudgetSaturated_ = false;
    bool pendingServerUpdate_ = false;
};

}  // namespace zepd
