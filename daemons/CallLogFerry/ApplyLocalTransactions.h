#pragma once
// Writes a merged batch into the call database: inserts first and deletes last, lookups by
// unique id or fingerprint, one save, interactions of the applied calls, and the distributed
// read-state notification after a successful save that changed a read flag.

#include <memory>

#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/CallDatabase.h"
#include "platform/callhistory/Loggers.h"

namespace calllogferry {

class ApplyLocalTransactions : public platform::callhistory::CHLogger {
public:
    ApplyLocalTransactions(std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database,
                           std::shared_ptr<platform::callhistory::InteractionProtocol> interactionManager);

    void apply(const platform::callhistory::CHTransactions& transactions);
    static platform::callhistory::CHTransactions sortTransactionsByType(platform::callhistory::CHTransactions transactions);

    bool handleInsert(platform::callhistory::CHRecentCall call);
    bool handleDelete(const platform::callhistory::CHRecentCall& call);
    bool handleFingerprintDelete(const platform::callhistory::CHRecentCall& call);
    void handleUpdate(const platform::callhistory::CHRecentCall& call);

private:
    std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database_;
    std::shared_ptr<platform::callhistory::InteractionProtocol> interactionManager_;
    bool sendReadUpdateNotification_ = false;
};

}  // namespace calllogferry
