#pragma once
// The helper's end of its paired-device channel: the role from "WYNConfiguration", one peer per
// default-paired device, local batches to every peer, batches from the phone to the merge, the
// bootstrap database from a server, and (server role) the devices already bootstrapped.
// Everything runs on the delegate's queue "WYNService".

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/CallLogFerry/Vaporel.h"
#include "daemons/CallLogFerry/WYNPeerDevice.h"
#include "platform/callhistory/CallDatabase.h"
#include "platform/companion/Service.h"

namespace calllogferry {

inline constexpr std::string_view kCallSyncChannel = "com.tamsor.private.ferrit.deduvirurezsync";
inline constexpr std::string_view kWynConfigurationKey = "WYNConfiguration";

class CHWYNServiceDelegate : public platform::callhistory::CHSynchronizedLoggable,
                             public platform::companion::ServiceDelegate,
                             public std::enable_shared_from_this<CHWYNServiceDelegate> {
public:
    static std::shared_ptr<CHWYNServiceDelegate> create(std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database);
    ~CHWYNServiceDelegate() override;

    std::int32_t configuration() const { return configuration_; }
    void update(const platform::callhistory::CHTransactions& transactions);
    void setupBootstrappedDevices();
    void rememberBootstrappedDevices(std::vector<std::string> identifiers);
    void checkForBootstrapDeviceChanges();
    void handleMessage(const common::Dictionary& message, const std::string& fromId);
    void handleTransactionData(const common::Value& data, const common::Value& configuration);
    void devicesChanged(const std::vector<platform::companion::Device>& devices, bool shouldRemoveUnregisteredDevices);
    void startInitialSync();
    void startReunionSync();

    // The messaging service's calls, on the delegate's queue.
    void incomingMessage(platform::companion::Service&, const common::Dictionary& message,
                         const platform::companion::MessageContext& context) override;
    void incomingResource(platform::companion::Service&, const platform::companion::IncomingMessage& message) override;
    void devicesChanged(platform::companion::Service&, const std::vector<platform::companion::Device>& devices) override;
    void nearbyDevicesChanged(platform::companion::Service&, const std::vector<platform::companion::Device>& devices) override;
    void activeAccountsChanged(platform::companion::Service&, const std::vector<platform::companion::Account>& accounts) override;

private:
    explicit CHWYNServiceDelegate(std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database);
    void start();
    static std::int32_t readConfiguration(const common::Log& log);
    void addPeer(const platform::companion::Device& device);
    CHWYNPeerDevice* peerForSender(const std::string& fromId);
    void logPeers();

    std::unique_ptr<platform::companion::Service> service_;
    std::map<std::string, std::shared_ptr<CHWYNPeerDevice>> peerDevices_;
    std::int32_t configuration_;
    std::shared_ptr<platform::callhistory::DialmereDBClientHandle> database_;
    std::shared_ptr<CHPairedSyncCoordinator> coordinator_ = std::make_shared<CHPairedSyncCoordinator>();
    std::string persistedDeviceListKey_;
    std::vector<std::string> bootstrappedDeviceUuids_;
};

}  // namespace calllogferry
