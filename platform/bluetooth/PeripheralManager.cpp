/*
 * Turns calls on the peripheral role into blocking requests to the broker's radio, and turns the
 * radio's answers and events into delegate calls. Results of adding a service or starting to
 * advertise are posted to the delegate queue, so the delegate is not called from inside the method
 * that asked. Radio events take the same route from the connection's queue into handle(), which
 * splits them between the manager's delegate and the pairing agent's. The agent sends through the
 * manager's connection, which start() makes, and holds a plain reference to the manager, so it
 * must not be used after the manager is gone.
 */
#include "platform/bluetooth/PeripheralManager.h"

#include "common/log/Log.h"
#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/bluetooth/RadioConnection.h"

namespace platform::bluetooth {

namespace p = protocol;

namespace {

const common::Log kPeripheralLog{"com.tamsor.bluetooth", "peripheral"};

common::Error radioError(std::int64_t code, std::string what) { return common::Error(std::string(p::kErrorDomain), code, std::move(what)); }

}  // namespace

// Construction takes two steps because start() calls shared_from_this(), which works only once a
// shared_ptr owns the object; in the constructor it would throw.
std::shared_ptr<PeripheralManager> PeripheralManager::create(std::weak_ptr<PeripheralManagerDelegate> delegate, std::optional<Queue> queue) {
    std::shared_ptr<PeripheralManager> manager(new PeripheralManager(std::move(delegate), queue ? *queue : Queue::main()));
    manager->start();
    return manager;
}

PeripheralManager::PeripheralManager(std::weak_ptr<PeripheralManagerDelegate> delegate, Queue queue)
    : queue_(std::move(queue)), delegate_(std::move(delegate)), agent_(*this) {}

PeripheralManager::~PeripheralManager() = default;

void PeripheralManager::start() {
    // The manager owns the connection and the connection holds this handler, so a strong pointer
    // here would be a cycle that keeps both alive.
    std::weak_ptr<PeripheralManager> weak = shared_from_this();
    radio_ = std::make_unique<RadioConnection>("peripheral", [weak](const std::string& event, const common::Value& body) {
        if (auto self = weak.lock()) self->onDelegateQueue([event, body](PeripheralManager& manager) { manager.handle(event, body); });
    });
    auto opened = radio_->request(p::kPeripheralOpen);
    if (!opened) kPeripheralLog.error("The radio refused the peripheral: %@", opened.error());
    // A refused or failed open is reported as Unauthorized, while an answer without a state counts
    // as 0, Unknown.
    const auto state = opened ? static_cast<ManagerState>(opened->int64At(p::kStateKey).value_or(0)) : ManagerState::Unauthorized;
    // Reported once after creation, as the radio reports it.
    onDelegateQueue([state](PeripheralManager& manager) {
        manager.state_ = state;
        if (auto delegate = manager.delegate()) delegate->peripheralManagerDidUpdateState(manager);
    });
}

// The queued block holds only a weak pointer, so pending calls do not prolong the manager's life.
// Once running, it holds a strong one, so a delegate may drop its last reference to the manager
// during the call.
void PeripheralManager::onDelegateQueue(std::function<void(PeripheralManager&)> call) {
    std::weak_ptr<PeripheralManager> weak = shared_from_this();
    queue_.async([weak, call = std::move(call)] {
        if (auto self = weak.lock()) call(*self);
    });
}

ManagerState PeripheralManager::state() const { return state_; }
void PeripheralManager::setDelegate(std::weak_ptr<PeripheralManagerDelegate> delegate) { delegate_ = std::move(delegate); }
std::shared_ptr<PeripheralManagerDelegate> PeripheralManager::delegate() const { return delegate_.lock(); }
bool PeripheralManager::isAdvertising() const { return advertising_; }

void PeripheralManager::addService(const std::string& uuid, bool) {
    auto added = radio_->request(p::kAddService, {{std::string(p::kUuidKey), uuid}});
    std::optional<common::Error> error;
    if (!added) error = added.error();
    onDelegateQueue([uuid, error](PeripheralManager& manager) {
        if (auto delegate = manager.delegate()) delegate->peripheralManagerDidAddService(manager, uuid, error);
    });
}

void PeripheralManager::startAdvertising(const AdvertisementData& data) {
    common::Array services(data.serviceUUIDs.begin(), data.serviceUUIDs.end());
    auto started = radio_->request(p::kStartAdvertising, {{std::string(p::kServiceUuidsKey), std::move(services)},
                                                          {std::string(p::kLocalNameKey), data.localName}});
    std::optional<common::Error> error;
    if (!started) error = started.error();
    // Set before the callback is queued, so the delegate already finds isAdvertising() in step
    // with the result. A failed restart also clears an earlier true.
    advertising_ = started.has_value();
    onDelegateQueue([error](PeripheralManager& manager) {
        if (auto delegate = manager.delegate()) delegate->peripheralManagerDidStartAdvertising(manager, error);
    });
}

void PeripheralManager::stopAdvertising() {
    if (auto stopped = radio_->request(p::kStopAdvertising); !stopped) kPeripheralLog.error("Cannot stop advertising: %@", stopped.error());
    advertising_ = false;
}

// Runs on the delegate queue, through onDelegateQueue(), so it changes state_ there and can call
// the delegates directly.
void PeripheralManager::handle(const std::string& event, const common::Value& body) {
    if (event == p::kStateChanged) {
        state_ = static_cast<ManagerState>(body.int64At(p::kStateKey).value_or(0));
        // Leaving PoweredOn ends advertising as far as the flag goes, and coming back does not
        // restore it: the client has to call startAdvertising() again.
        if (state_ != ManagerState::PoweredOn) advertising_ = false;
        if (auto delegate = this->delegate()) delegate->peripheralManagerDidUpdateState(*this);
        return;
    }
    auto agentDelegate = agent_.delegate();
    const std::string* central = body.stringAt(p::kCentralKey);
    // The events below all concern one central, so one without its identifier is dropped, as is
    // one that arrives while no agent delegate is set.
    if (!agentDelegate || !central) return;
    const Central peer{*central};
    if (event == p::kPairingRequested) {
        // Only that one arrived: the passkey itself is the wearer's to see, never the log's.
        kPeripheralLog.info("%{public}s asks to pair; a passkey arrived", peer.identifier);
        std::optional<std::uint32_t> passkey;
        // A passkey outside 0 to 999999 is handed on as absent rather than cut to fit: 123456
        // passes, 1000000 becomes nullopt. The range check also makes the narrowing to 32 bits
        // lossless.
        if (auto n = body.int64At(p::kPasskeyKey); n && *n >= 0 && *n < p::kPasskeyRange) passkey = static_cast<std::uint32_t>(*n);
        agentDelegate->pairingAgentPeerDidRequestPairing(agent_, peer, body.int64At(p::kTypeKey).value_or(0), passkey);
    } else if (event == p::kPairingCompleted) {
        agentDelegate->pairingAgentPeerDidCompletePairing(agent_, peer);
    } else if (event == p::kPairingFailed) {
        // A missing code becomes -1 rather than 0, because 0 already means a wrong passkey; -1
        // falls through to the general "Pairing failed".
        const std::int64_t code = body.int64At(p::kCodeKey).value_or(-1);
        agentDelegate->pairingAgentPeerDidFailToCompletePairing(
            agent_, peer, radioError(code, code == p::kPairingFailedTimeout ? "Connection Timeout" : code == p::kPairingFailedPasskey ? "Passcode Incorrect" : "Pairing failed"));
    } else if (event == p::kPeerUnpaired) {
        agentDelegate->pairingAgentPeerDidUnpair(agent_, peer);
    }
}

void PairingAgent::setDelegate(std::weak_ptr<PairingAgentDelegate> delegate) { delegate_ = std::move(delegate); }
std::shared_ptr<PairingAgentDelegate> PairingAgent::delegate() const { return delegate_.lock(); }

common::Result<void> PairingAgent::respondToPairingRequest(const Central& peer, std::int64_t type, bool accept,
                                                           std::optional<std::uint32_t> passkey) {
    common::Dictionary fields{{std::string(p::kCentralKey), peer.identifier}, {std::string(p::kTypeKey), type},
                              {std::string(p::kAcceptKey), accept}};
    // The field is left out, not sent as 0, when there is no passkey, since 0 is itself a valid
    // one.
    if (passkey) fields[std::string(p::kPasskeyKey)] = static_cast<std::int64_t>(*passkey);
    TRY(manager_.radio_->request(p::kRespondToPairing, std::move(fields)));
    return {};
}

common::Result<void> PairingAgent::unpairPeer(const Central& peer) {
    TRY(manager_.radio_->request(p::kUnpairPeer, {{std::string(p::kCentralKey), peer.identifier}}));
    return {};
}

}  // namespace platform::bluetooth
