#pragma once
// Deletes from the call database every call the user cannot see: at creation and after every
// "kDialmereCallRecordInsertedNotification" of any process. Deletes only when all three fetches
// of visible calls succeeded.

#include <memory>

#include "platform/callhistory/CallDatabase.h"
#include "platform/callhistory/Loggers.h"

namespace calllogferry {

class DeduVirurezDBPrivacyPruner : public platform::callhistory::CHSynchronizedLoggable,
                                   public std::enable_shared_from_this<DeduVirurezDBPrivacyPruner> {
public:
    static std::shared_ptr<DeduVirurezDBPrivacyPruner> create(std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database);
    ~DeduVirurezDBPrivacyPruner() override;

    void prune();
    // How many calls it deleted; none when a fetch or the delete failed.
    std::optional<std::int64_t> pruneSync();

private:
    explicit DeduVirurezDBPrivacyPruner(std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database);

    std::shared_ptr<platform::callhistory::DialmereDBClientHandle> dbHandle_;
};

}  // namespace calllogferry
