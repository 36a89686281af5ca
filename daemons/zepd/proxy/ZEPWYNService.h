#pragma once
// The paired-device messaging service as the push proxy uses it: one channel, the devices of
// the paired account (active and nearby flags), sends of bytes with a destination, priority and
// options, answered by an identifier, and callbacks for incoming data, send completions, device
// changes and a switch of the active paired device. The daemon's service is the platform's
// paired-device channel (on the wrist's side of the link, or on the phone's side when this
// daemon plays the paired phone); tests may give their own.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace zepd {

struct ZEPWYNDevice {
    std::string identifier;
    bool isNearby = false;
    bool isActive = false;
};

// Every call runs on the queue given with setDelegate.
class ZEPWYNServiceDelegate {
public:
    virtual ~ZEPWYNServiceDelegate() = default;
    virtual void serviceIncomingData(const common::Bytes& data, const std::string& fromID) = 0;
    virtual void serviceDidSend(const std::string& identifier, bool success, const std::optional<common::Error>& error) = 0;
    virtual void serviceDevicesChanged(const std::vector<ZEPWYNDevice>& devices) = 0;
    virtual void serviceNearbyDevicesChanged(const std::vector<ZEPWYNDevice>& devices) = 0;
    virtual void serviceDidSwitchActivePairedDevice(const std::optional<ZEPWYNDevice>& device,
                                                    common::OnceCallback<void()> acknowledge) = 0;
};

// Send options the service may know by name.
enum class ZEPWYNSendOption { LocalDelivery, FireAndForget, EnforceRemoteTimeouts };

// Thread-safe: sends and device lists are asked from the proxy manager's send queue.
class ZEPWYNService {
public:
    virtual ~ZEPWYNService() = default;
    // Attaches to the channel; nullptr detaches (no call reaches the old delegate afterwards
    // when detached on `queue`).
    virtual common::Result<void> setDelegate(ZEPWYNServiceDelegate* delegate, platform::Queue queue) = 0;
    virtual std::vector<ZEPWYNDevice> devices() const = 0;
    // The service's name of the paired device as a destination.
    virtual std::string defaultPairedDevice() const = 0;
    virtual std::optional<std::string> optionName(ZEPWYNSendOption option) const = 0;
    // This daemon plays the paired phone: it carries the proxy for the wrist, never uses one.
    virtual bool isPhoneSide() const { return false; }
    virtual common::Result<std::string> sendData(const common::Bytes& data, const std::string& destination,
                                                 std::int64_t priority, const common::Dictionary& options) = 0;
};

// Makes the service of a channel; none when it cannot be had.
using ZEPWYNServiceMaker = std::function<std::unique_ptr<ZEPWYNService>(const std::string& channel)>;

// The platform's paired-device channel on the wrist's side of the link.
std::unique_ptr<ZEPWYNService> ZEPMakePairedDeviceService(const std::string& channel);
// The same channel on the phone's side of the link whose phone root is `linkPhoneRoot` (a
// daemon playing the paired phone).
std::unique_ptr<ZEPWYNService> ZEPMakePairedPhoneService(const std::string& channel, const std::string& linkPhoneRoot);

}  // namespace zepd
