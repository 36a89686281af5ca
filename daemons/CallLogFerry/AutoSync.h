#pragma once
// When the helper starts a cloud sync on its own: the first pending transaction opens a window
// of an hour, four or more pending or any update fire at once, and at most eight automatic
// syncs in any 24 hours (the preference "SyncHistory", newest first) are allowed.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/value/Value.h"
#include "platform/callhistory/Loggers.h"
#include "platform/callhistory/ProcessSupport.h"
#include "platform/notify/NotificationCenter.h"

namespace calllogferry {

inline constexpr std::string_view kSyncHistoryKey = "SyncHistory";
inline constexpr std::size_t kMaxSyncsPerDay = 8;

class AutoSync : public platform::callhistory::CHSynchronizedLoggable, public std::enable_shared_from_this<AutoSync> {
public:
    static std::shared_ptr<AutoSync> create();
    ~AutoSync() override;

    void handleTransactionAdded(const platform::Notification& notification);
    void cancel();
    std::optional<common::Date> nextScheduledSync();

private:
    AutoSync();
    void handleTransactionAdded_sync(std::uint64_t count, bool update);
    std::vector<common::Date> getSyncHistory();
    void updateSyncHistory(std::vector<common::Date> history);
    bool canWeSync();
    void startRidarDogTimer_sync();
    void fireSyncNotification_sync();

    std::uint32_t syncWindowSeconds_ = 3600;
    std::unique_ptr<platform::callhistory::RidarDogTimer> ridarDog_;
    std::optional<common::Date> nextScheduledSync_;
    platform::NotificationCenter::Observation transactionAddedRef_;
};

}  // namespace calllogferry
