#pragma once
// The paired-device registry's pairing side, kept in the link's broker (wrist side): status and
// compatibility state, the devices it knows, whether the link is paired, and the pairing under
// way. The wrist's setup app advertises (out of band, with a fresh 34-byte key, or by passcode),
// aborts, unpairs (an "obliterate" unpair leaves an erase request with the simulator) and
// confirms a displayed PIN; the phone's script answers the advertising (the name and key it read
// off the pairing pattern, or the PIN the wearer read), announces and fails pairings, sets the
// status and compatibility state and adds devices. Every change is told to the observers of
// each side as RegistryNotice events and written to kRegistryStatePath (without key or PIN).
// Advertising and unpairing need root or kRegistryPairingEntitlement. Lives on the broker's
// queue.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/companion/LinkConnection.h"
#include "platform/ipc/Peer.h"

namespace platform::companion {

class PairingRegistry {
public:
    // Sends an event to every registry observer on `side`.
    using Tell = common::RepeatingCallback<void(LinkSide side, common::Value event)>;
    explicit PairingRegistry(Tell tell);

    static bool isRegistryRequest(std::string_view request);
    // Tells the wrist that the phone `inactive` gave way to `active` (device values).
    void activeDeviceSwitched(common::Value inactive, common::Value active);
    common::Result<common::Value> answer(LinkSide side, const ipc::Peer& peer, std::string_view request,
                                         const common::Value& body);

private:
    enum class Mode { None, OutOfBand, Passcode };
    enum class Pairing { None, PasscodeRequested, Begun, Paired };
    struct DeviceRecord {
        std::string identifier;
        std::string name;
        bool paired = false;
        common::Value toValue() const;
    };

    static bool changesPairing(std::string_view request);
    common::Result<common::Value> wristRequest(const ipc::Peer& peer, std::string_view request, const common::Value& body);
    common::Result<common::Value> phoneRequest(std::string_view request, const common::Value& body);

    common::Result<common::Value> advertise(const common::Value& body);
    common::Result<common::Value> abort(const common::Value& body);
    common::Result<common::Value> unpair(std::optional<std::string> device, const common::Dictionary& options, bool fromWrist);
    common::Result<common::Value> notifyPasscode(const common::Value& body);
    common::Result<common::Value> continuePairing();
    common::Result<common::Value> pairOutOfBand(const common::Value& body);
    common::Result<common::Value> requestPasscode();
    common::Result<common::Value> enterPasscode(const common::Value& body);

    common::Value state() const;
    void setStatus(std::int64_t status);
    void setCompatibility(std::int64_t state);
    void endAdvertising();
    void failPairing(std::int64_t code, std::string description);
    DeviceRecord& newPairingDevice();
    DeviceRecord* device(const std::string& identifier);
    void noticeToWrist(std::string_view name, common::Dictionary userInfo = {});
    void noticeToPhone(std::string_view name, common::Dictionary userInfo = {});
    // Writes the state file unless it already holds this state (a request that changes nothing,
    // like a crash-monitoring resume, costs its caller no synced write).
    void dump();

    Tell tell_;
    std::int64_t status_;
    std::int64_t compatibility_;
    std::vector<DeviceRecord> devices_;
    bool pairedLink_ = false;
    Mode mode_ = Mode::None;
    std::string advertisingName_;
    common::Bytes oobKey_;
    Pairing pairing_ = Pairing::None;
    std::optional<std::string> pairingDevice_;
    std::optional<std::uint32_t> passcode_;
    std::optional<std::uint32_t> nextPasscode_;
    bool passcodeShown_ = false;
    bool crashMonitoringSuspended_ = false;
    common::Array aborts_;
    common::Array unpairs_;
    common::Bytes dumped_;
};

}  // namespace platform::companion
