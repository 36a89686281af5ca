#pragma once
// One default-paired device on the helper's channel: batches go to it one at a time; what cannot
// go yet waits in the device's own transaction log ("<identifier>.log"). The batch in flight is
// read from the log and stays there until its delivery report: success confirms it (the log's
// offset persists, or the log is cut once drained), failure (or a refusal at once) rewinds, so
// a batch sent when the process ends is sent again by the next. Transactions the log cannot
// take (a failed write; before the first unlock the log keeps them in its spool) wait in memory
// after what the log holds and go out with it; each later append or flush first tries to log
// them. In the server role it also
// sends the device a bootstrap copy of the call database downgraded for its system version.
// Every call runs on the service delegate's queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemons/CallLogFerry/Vaporel.h"
#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/Loggers.h"
#include "platform/callhistory/ProcessSupport.h"
#include "platform/companion/Service.h"

namespace calllogferry {

class TransactionLog;

enum class WynStatus : std::int32_t { Unavailable = 0, Bootstrap = 1, Available = 2 };
std::string_view wynStatusName(std::int32_t status);

enum class WynConfiguration : std::int32_t { Disabled = 0, Server = 1, Client = 2 };
std::string_view wynConfigurationName(std::int32_t configuration);

inline constexpr std::int64_t kBatchPriority = 300;
inline constexpr std::int64_t kBootstrapPriority = 100;
inline constexpr std::string_view kProtobufTransactionsKey = "ProtobufTransactions";
inline constexpr std::string_view kConfigurationKey = "Configuration";

// A device identifier names files: letters, digits and "-" only.
bool isSafeDeviceIdentifier(std::string_view identifier);

class CHWYNPeerDevice : public platform::callhistory::CHSynchronizedLoggable, public platform::companion::ServiceDelegate {
public:
    CHWYNPeerDevice(platform::companion::Device device, std::shared_ptr<CHPairedSyncCoordinator> coordinator,
                    std::int32_t configuration);
    ~CHWYNPeerDevice() override;

    const std::string& identifier() const { return device_.identifier; }
    const platform::companion::Device& device() const { return device_; }
    void setDevice(platform::companion::Device device) { device_ = std::move(device); }
    std::int32_t status() const { return status_; }
    void setStatus(WynStatus status) { status_ = static_cast<std::int32_t>(status); }
    bool hasBatchInFlight() const { return inFlightCount_.has_value(); }
    std::size_t unloggedCount() const { return unlogged_.size(); }

    void sendTransactions(const platform::callhistory::CHTransactions& transactions, platform::companion::Service& service);
    void flushTransactionsWithService(platform::companion::Service& service);
    std::int64_t getSchemaVersionToDowngradeTo() const;
    bool downgradeDatabaseAtLocation(const std::string& devicePath);
    bool sendBootstrapDataStoreWithService(platform::companion::Service& service);
    void removeTemporaryBootstrapDataStore();

    // The messaging service's delivery report (every peer hears every report).
    void didSend(platform::companion::Service& service, const std::string& identifier, bool success,
                 const std::optional<common::Error>& error) override;

private:
    bool sendMessage(const common::Dictionary& message, platform::companion::Service& service);
    bool _sendBootstrapDataStoreWithService(platform::companion::Service& service);
    void batchFailed(const std::optional<common::Error>& error);
    // Into the log: first what waits in memory (and is not in flight), then `transactions`;
    // what the log cannot take waits in memory.
    void queue(const platform::callhistory::CHTransactions& transactions);
    std::optional<std::string> bootstrapLocation() const;

    std::int32_t status_;
    platform::companion::Device device_;
    std::shared_ptr<TransactionLog> txLog_;
    std::int32_t configuration_;
    std::optional<std::string> sendIdentifier_;
    // How many records of the log the batch in flight holds; none when nothing is in flight.
    std::optional<std::uint32_t> inFlightCount_;
    // Transactions the log could not take, oldest first; the first `inFlightUnlogged_` of them
    // are in the batch in flight.
    platform::callhistory::CHTransactions unlogged_;
    std::size_t inFlightUnlogged_ = 0;
    std::unique_ptr<platform::callhistory::XPCTransaction> unloggedTransaction_;
    std::shared_ptr<CHPairedSyncCoordinator> coordinator_;
    std::unique_ptr<platform::callhistory::XPCTransaction> xpcTransaction_;
    std::unique_ptr<platform::callhistory::XPCTransaction> inFlightTransaction_;
};

}  // namespace calllogferry
