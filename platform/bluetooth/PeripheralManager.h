#pragma once
// The Bluetooth LE peripheral role as a wrist process plays it: a manager that reports the
// radio's power state once after creation (and each change), adds primary services by UUID and
// advertises them under a local name; and its pairing agent, which hears a central's pairing
// request with the passkey to show, answers it (accepting with that passkey, or refusing), and
// hears the outcome and unpairings. The radio completes a pairing only when the central enters
// the passkey the agent accepted with. Use it from the queue given at creation (the main queue
// without one); its delegates are called there. Needs root or the
// "com.tamsor.bluetooth.peripheral" entitlement.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Error.h"
#include "platform/dispatch/Queue.h"

namespace platform::bluetooth {

class RadioConnection;
class PeripheralManager;
class PairingAgent;

// The radio's power states.
enum class ManagerState : std::int64_t { Unknown = 0, Resetting = 1, Unsupported = 2, Unauthorized = 3, PoweredOff = 4, PoweredOn = 5 };

// A central that asked to pair; its identifier is the radio's.
struct Central {
    std::string identifier;
    friend bool operator==(const Central&, const Central&) = default;
};

struct AdvertisementData {
    std::vector<std::string> serviceUUIDs;
    std::string localName;
};

class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    virtual void peripheralManagerDidUpdateState(PeripheralManager& manager) = 0;
    virtual void peripheralManagerDidAddService(PeripheralManager&, const std::string& /*uuid*/, const std::optional<common::Error>&) {}
    virtual void peripheralManagerDidStartAdvertising(PeripheralManager&, const std::optional<common::Error>&) {}
};

class PairingAgentDelegate {
public:
    virtual ~PairingAgentDelegate() = default;
    // `passkey`: the six-digit code to show (passkey display).
    virtual void pairingAgentPeerDidRequestPairing(PairingAgent&, const Central& peer, std::int64_t type,
                                                   std::optional<std::uint32_t> passkey) = 0;
    virtual void pairingAgentPeerDidCompletePairing(PairingAgent&, const Central& peer) = 0;
    // The error's code: 6 the connection timed out, 0 the passkey was wrong.
    virtual void pairingAgentPeerDidFailToCompletePairing(PairingAgent&, const Central& peer, const common::Error& error) = 0;
    virtual void pairingAgentPeerDidUnpair(PairingAgent&, const Central& peer) = 0;
};

class PairingAgent {
public:
    void setDelegate(std::weak_ptr<PairingAgentDelegate> delegate);
    // Accepting needs the passkey shown; refusing ends the attempt.
    common::Result<void> respondToPairingRequest(const Central& peer, std::int64_t type, bool accept,
                                                 std::optional<std::uint32_t> passkey);
    common::Result<void> unpairPeer(const Central& peer);

private:
    friend class PeripheralManager;
    explicit PairingAgent(PeripheralManager& manager) : manager_(manager) {}
    std::shared_ptr<PairingAgentDelegate> delegate() const;

    PeripheralManager& manager_;
    std::weak_ptr<PairingAgentDelegate> delegate_;
};

class PeripheralManager : public std::enable_shared_from_this<PeripheralManager> {
public:
    static std::shared_ptr<PeripheralManager> create(std::weak_ptr<PeripheralManagerDelegate> delegate,
                                                     std::optional<Queue> queue = std::nullopt);
    ~PeripheralManager();

    ManagerState state() const;
    void setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate);
    // Each answers through the delegate.
    void addService(const std::string& uuid, bool primary = true);
    void startAdvertising(const AdvertisementData& data);
    void stopAdvertising();
    bool isAdvertising() const;
    PairingAgent& sharedPairingAgent() { return agent_; }

private:
    friend class PairingAgent;
    PeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate, Queue queue);
    void start();
    void handle(const std::string& event, const common::Value& body);
    std::shared_ptr<PeripheralManagerDelegate> delegate() const;
    // Runs `call` on the delegate queue while the manager lives.
    void onDelegateQueue(std::function<void(PeripheralManager&)> call);

    Queue queue_;
    std::unique_ptr<RadioConnection> radio_;
    std::weak_ptr<PeripheralManagerDelegate> delegate_;
    ManagerState state_ = ManagerState::Unknown;
    bool advertising_ = false;
    PairingAgent agent_;
};

}  // namespace platform::bluetooth
