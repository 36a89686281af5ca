#pragma once
// The paired phone, as tests script it: one channel of the paired-device link on the phone
// side, with sends, awaited messages and reports, and the link's controls (down/up, delay,
// drops, injected failures on the wrist's sends, the phone's properties).
//
// Everything the broker tells the phone is recorded as it arrives; the await calls take the
// first recorded event that matches, waiting for it up to a deadline. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/companion/CompanionConstants.h"
#include "platform/companion/LinkConnection.h"

namespace peers::phone {

using platform::companion::DeliveryReport;
using platform::companion::RegistryNotice;
using platform::companion::IncomingMessage;
using platform::companion::SendOutcome;

class PhonePeer {
public:
    static constexpr std::chrono::seconds kDefaultWait{20};

    // Attached to `channel` on the phone side of the link whose phone root is `phoneRoot`.
    static common::Result<std::unique_ptr<PhonePeer>> connect(const std::filesystem::path& phoneRoot, std::string channel);
    ~PhonePeer();

    common::Result<std::string> sendProtobuf(common::Bytes data, std::uint16_t type, common::Dictionary options = {},
                                             std::int64_t priority = platform::companion::kPriorityDefault);
    // A response to the received request whose context gave `requestIdentifier`.
    common::Result<std::string> sendResponse(common::Bytes data, std::uint16_t type, const std::string& requestIdentifier);
    common::Result<std::string> sendData(common::Bytes data, common::Dictionary options = {});
    // A dictionary message; with `asDeviceId` the wrist hears it as coming from that device.
    common::Result<std::string> sendMessage(common::Dictionary message, common::Dictionary options = {},
                                            std::int64_t priority = platform::companion::kPriorityDefault,
                                            std::optional<std::string> asDeviceId = std::nullopt);
    // The response to a received dictionary request.
    common::Result<std::string> sendMessageResponse(common::Dictionary response, const IncomingMessage& request);
    common::Result<std::string> sendResource(const std::filesystem::path& file, common::Value metadata,
                                             common::Dictionary options = {});
    common::Result<common::UniqueFd> openSocket(const std::string& streamName);

    // The first message received (and not yet taken) that `match` accepts.
    std::optional<IncomingMessage> awaitMessage(std::function<bool(const IncomingMessage&)> match = {},
                                                std::chrono::milliseconds wait = kDefaultWait);
    std::optional<SendOutcome> awaitOutcome(const std::string& identifier, std::chrono::milliseconds wait = kDefaultWait);
    std::optional<DeliveryReport> awaitDelivery(const std::string& identifier, std::chrono::milliseconds wait = kDefaultWait);
    // The first dictionary message `match` accepts (any without a match), answered with what
    // `respond` makes of it when the sender waits for a response.
    std::optional<IncomingMessage> awaitAndRespond(std::function<bool(const IncomingMessage&)> match,
                                                   std::function<common::Dictionary(const IncomingMessage&)> respond,
                                                   std::chrono::milliseconds wait = kDefaultWait);

    // The paired-device registry's notices to the phone (after observeRegistry()), by name.
    std::optional<platform::companion::RegistryNotice> awaitRegistryNotice(std::string_view name,
                                                                           std::chrono::milliseconds wait = kDefaultWait);

    // The phone's side of pairing, as its script drives the registry.
    common::Result<void> observeRegistry();
    common::Result<common::Value> registryState();
    common::Result<void> setupPush();
    common::Result<void> setRegistryStatus(std::int64_t status);
    common::Result<void> setCompatibilityState(std::int64_t state);
    // The advertising name and out-of-band key the camera read off the pairing pattern.
    common::Result<void> pairOutOfBand(const std::string& name, const common::Bytes& key);
    common::Result<void> requestPasscode();
    common::Result<void> enterPasscode(std::int64_t passcode);
    common::Result<void> setNextPasscode(std::int64_t passcode);
    common::Result<void> announcePairing();
    common::Result<void> failPairing(std::int64_t code);
    common::Result<void> beginActivation();
    common::Result<void> unpairFromPhone();
    // A device the registry knows, paired or not; answers its identifier.
    common::Result<std::string> addRegistryDevice(const std::string& name, bool paired);
    common::Result<void> setPairedLink(bool paired);

    // The link's controls.
    common::Result<void> setLinkUp(bool up);
    common::Result<void> setDelay(double seconds);
    common::Result<void> dropNext(std::int64_t count);
    // On every channel, or only on `channel`.
    common::Result<void> failNextWristSends(platform::companion::LinkError code, std::int64_t count = 1,
                                            std::optional<std::string> channel = std::nullopt);
    // The same failures, but the wrist's send requests themselves are refused with them.
    common::Result<void> refuseNextWristSends(platform::companion::LinkError code, std::int64_t count = 1,
                                              std::optional<std::string> channel = std::nullopt);
    common::Result<void> reportSpaceAvailable();
    // The wrist's channels that now ask the link for infrastructure Wi-Fi, sorted.
    common::Result<std::vector<std::string>> infraWiFiChannels();
    // Merged into the phone's properties; "OtherDevices" (identifiers) lists more devices to the
    // wrist, none of them default-paired.
    common::Result<void> setProperties(common::Dictionary properties);
    // The wrist hears an unpairing, then (for the second) a pairing with a phone of a new
    // pairing identifier, and so a new pairing data store.
    common::Result<void> unpairDevice();
    common::Result<void> pairAnotherDevice();
    // Another phone (a new device identifier, or `deviceId` when given, named `name` when given,
    // with its own pairing `pairingId` when given) becomes the wrist's active paired device;
    // answers the switch's identifier, which acknowledgements name.
    common::Result<std::string> switchActivePairedDevice(std::optional<std::string> name = std::nullopt,
                                                         std::optional<std::string> deviceId = std::nullopt,
                                                         std::optional<std::string> pairingId = std::nullopt);
    // The wrist's client of this channel acknowledged the switch.
    bool awaitSwitchAcknowledged(const std::string& switchIdentifier, std::chrono::milliseconds wait = kDefaultWait);

private:
    PhonePeer(platform::companion::LinkConnection connection, std::string channel);
    common::Result<void> control(common::Value body);
    template <class T>
    std::optional<T> await(const std::function<bool(const T&)>& match, std::chrono::milliseconds wait);

    // Shared with the connection's event handler, which may run after the peer is gone.
    struct Recorder {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<platform::companion::LinkEvent> events;
    };

    platform::companion::LinkConnection connection_;
    const std::string channel_;
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

}  // namespace peers::phone
