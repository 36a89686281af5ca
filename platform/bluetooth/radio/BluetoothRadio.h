#pragma once
// The Bluetooth LE radio between the wrist and the phone, kept in the paired-link broker the way
// its pairing registry is: the wrist's peripherals (power state, services, advertising under a
// local name), their pairing agents and their scalable-pipe endpoints on one side, the phone's
// centrals on the other. A central scans, asks to pair (the radio makes a six-digit passkey and
// hands it to the peripheral's agent, which shows it and accepts or refuses), enters the passkey
// it was shown (compared in constant time with what the peripheral accepted) or gives up on a
// time-out, opens a pipe to a registered endpoint once paired (a socket pair: one end to each
// side), and unpairs. Passkeys are never logged. Lives on the broker's queue.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Peer.h"

namespace platform::bluetooth {

class BluetoothRadio {
public:
    using ClientId = std::uint64_t;
    using Tell = common::RepeatingCallback<void(ClientId client, common::Value event)>;
    explicit BluetoothRadio(Tell tell);

    static bool isRadioRequest(std::string_view request);
    // A request of a wrist client (`fromPhone` false) or of a phone-side central.
    common::Result<common::Value> answer(bool fromPhone, ClientId client, const ipc::Peer& peer, std::string_view request,
                                         const common::Value& body);
    // The client's connection ended: its advertising, endpoints and pairings go.
    void clientGone(ClientId client);

private:
    struct Peripheral {
        std::set<std::string> services;
        std::optional<std::string> localName;
        std::vector<std::string> advertisedServices;
    };
    struct Attempt {
        ClientId peripheral = 0;
        std::string passkey;                  // what the radio gave the peripheral
        std::optional<std::string> accepted;  // what the peripheral accepted with
        bool refused = false;
    };

    common::Result<common::Value> answerWrist(ClientId client, std::string_view request, const common::Value& body);
    common::Result<common::Value> answerPhone(ClientId client, std::string_view request, const common::Value& body);
    common::Result<common::Value> pair(ClientId central, const common::Value& body);
    common::Result<common::Value> enterPasskey(ClientId central, const common::Value& body);
    common::Result<common::Value> openPipe(ClientId central, const common::Value& body);
    std::optional<ClientId> advertisingPeripheral(const common::Value& body) const;
    void tellPeripheral(ClientId peripheral, std::string_view event, ClientId central, std::optional<std::int64_t> code = {});

    Tell tell_;
    std::int64_t powerState_;
    std::map<ClientId, Peripheral> peripherals_;
    std::set<ClientId> pipeManagers_;
    std::map<ClientId, std::set<std::string>> endpoints_;
    std::map<ClientId, Attempt> attempts_;            // by central
    std::set<std::pair<ClientId, ClientId>> paired_;  // (peripheral, central)
};

}  // namespace platform::bluetooth
