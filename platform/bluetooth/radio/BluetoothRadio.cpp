/*
 * Answers requests from two kinds of client and passes events between them through the tell_
 * callback. answer() sends phone requests to answerPhone and, after an entitlement check, wrist
 * requests to answerWrist. A pairing runs in a fixed order: pair stores an attempt under the
 * central's id and tells the peripheral, the peripheral's response marks that attempt accepted or
 * refused, and enterPasskey settles it and records the pair in paired_. openPipe then relies on
 * paired_ and endpoints_. This state is keyed by client id, so clientGone has to run when a
 * connection ends, or entries go on naming a client that has left.
 */
#include "platform/bluetooth/radio/BluetoothRadio.h"

#include <sys/socket.h>

#include <cstdio>

#include "common/log/Log.h"
#include "platform/bluetooth/BluetoothProtocol.h"
#include "platform/ipc/FileDescriptor.h"
#include "platform/security/Random.h"

namespace platform::bluetooth {

namespace p = protocol;

namespace {

const common::Log kRadioLog{"com.tamsor.platform.companiond", "bluetooth"};

// The one power state in which the radio works; requests that need the radio treat every other
// value as off.
constexpr std::int64_t kPoweredOn = 5;
// Bytes a pipe's socket buffers: small, as a radio link's are, so a fast writer meets partial
// writes and waits for space.
constexpr int kPipeBufferBytes = 16 * 1024;

// Used for requests that are malformed or out of order. Refusals that come from the radio's own
// state go through radioError instead, under the protocol's error domain, so a client can tell the
// two apart.
common::Unexpected invalid(std::string what) { return common::fail(common::PlatformError::Invalid, std::move(what)); }
common::Unexpected radioError(p::RadioError code, std::string what) {
    return common::fail(common::Error(std::string(p::kErrorDomain), static_cast<std::int64_t>(code), std::move(what)));
}
common::Unexpected poweredOff() { return radioError(p::RadioError::PoweredOff, "the radio is off"); }
common::Value empty() { return common::Value(common::Dictionary{}); }

std::string centralName(BluetoothRadio::ClientId id) { return "central-" + std::to_string(id); }
std::string peripheralName(BluetoothRadio::ClientId id) { return "peripheral-" + std::to_string(id); }

// Reverses centralName and peripheralName: "central-12" with the prefix "central-" gives 12. A
// null text or another prefix gives nullopt. stoull throws when no number follows the prefix or it
// overflows, and the catch turns that into nullopt too.
std::optional<BluetoothRadio::ClientId> idFrom(const std::string* text, std::string_view prefix) {
    if (!text || text->rfind(prefix, 0) != 0) return std::nullopt;
    try {
        return std::stoull(text->substr(prefix.size()));
    } catch (...) {
        return std::nullopt;
    }
}

bool secretsMatch(const std::string& a, const std::string& b) {
    return security::secretsEqual(common::Bytes(a.begin(), a.end()), common::Bytes(b.begin(), b.end()));
}

// A passkey as the agent answers it: a number or its digits; always six digits.
std::optional<std::string> passkeyText(const common::Value* value) {
    if (!value) return std::nullopt;
    // Stays -1 when the value is neither an integer nor a six-digit string, so the range check
    // below rejects it. The number 4217 becomes "004217", the same text the string form would
    // carry, so both forms compare equal later.
    std::int64_t number = -1;
    if (auto n = value->asInt64()) number = *n;
    else if (const std::string* s = value->string(); s && s->size() == 6 && s->find_first_not_of("0123456789") == std::string::npos)
        return *s;
    if (number < 0 || number >= p::kPasskeyRange) return std::nullopt;
    // Room for six digits and the terminating null.
    char text[8];
    std::snprintf(text, sizeof text, "%06lld", static_cast<long long>(number));
    return std::string(text);
}

}  // namespace

BluetoothRadio::BluetoothRadio(Tell tell) : tell_(std::move(tell)), powerState_(kPoweredOn) {}

// Tests only the prefix, so a request can pass here and still be answered as unknown by
// answerWrist or answerPhone.
bool BluetoothRadio::isRadioRequest(std::string_view request) { return request.rfind("Bluetooth", 0) == 0; }

common::Result<common::Value> BluetoothRadio::answer(bool fromPhone, ClientId client, const ipc::Peer& peer, std::string_view request,
                                                     const common::Value& body) {
    if (fromPhone) return answerPhone(client, request, body);
    // Root passes without the entitlement; any other wrist process must hold it. The check comes
    // before dispatch, so a refused process leaves no state behind.
    if (peer.uid() != 0 && !peer.hasEntitlement(p::kPeripheralEntitlement)) {
        kRadioLog.error("Refused %{public}s to pid %d: not entitled", std::string(request), peer.pid());
        return radioError(p::RadioError::NotEntitled, "not entitled to the Bluetooth peripheral role");
    }
    return answerWrist(client, request, body);
}

// Handles the wrist side in stages: the two open requests work for any client, endpoint requests
// need an open pipe manager, and everything after them needs an open peripheral manager. A new
// request has to be placed in the stage whose precondition it needs.
common::Result<common::Value> BluetoothRadio::answerWrist(ClientId client, std::string_view request, const common::Value& body) {
    // Both open requests answer with the current power state and succeed even while the radio is
    // off; later changes arrive as events.
    common::Value stateReply(common::Dictionary{{std::string(p::kStateKey), powerState_}});
    if (request == p::kPeripheralOpen) {
        // try_emplace leaves an existing record alone, so opening a second time keeps the services
        // and advertising already set up.
        peripherals_.try_emplace(client);
        return stateReply;
    }
    if (request == p::kPipesOpen) {
        pipeManagers_.insert(client);
        return stateReply;
    }
    if (request == p::kRegisterEndpoint || request == p::kUnregisterEndpoints) {
        if (!pipeManagers_.count(client)) return invalid("open the pipe manager first");
        if (request == p::kUnregisterEndpoints) {
            // Drops all of this client's endpoints at once. It skips the power check that
            // registering makes, so cleaning up works with the radio off.
            endpoints_.erase(client);
            return empty();
        }
        const std::string* name = body.stringAt(p::kEndpointKey);
        if (!name || name->empty()) return invalid("an endpoint needs a name");
        if (powerState_ != kPoweredOn) return poweredOff();
        endpoints_[client].insert(*name);
        return empty();
    }
    auto found = peripherals_.find(client);
    if (found == peripherals_.end()) return invalid("open the peripheral manager first");
    Peripheral& peripheral = found->second;
    if (request == p::kAddService) {
        const std::string* uuid = body.stringAt(p::kUuidKey);
        if (!uuid || uuid->empty()) return invalid("a service needs a UUID");
        if (powerState_ != kPoweredOn) return poweredOff();
        peripheral.services.insert(*uuid);
        return empty();
    }
    if (request == p::kStartAdvertising) {
        const std::string* name = body.stringAt(p::kLocalNameKey);
        const common::Array* services = body.arrayAt(p::kServiceUuidsKey);
        if (powerState_ != kPoweredOn) return poweredOff();
        // Collected aside and moved in only once every UUID has been checked. A request that names
        // a service not added therefore fails with the previous advertising unchanged.
        std::vector<std::string> advertised;
        if (services)
            for (const auto& service : *services) {
                const std::string* uuid = service.string();
                if (!uuid || !peripheral.services.count(*uuid)) return invalid("advertising a service not added");
                advertised.push_back(*uuid);
            }
        // An engaged localName is what marks a peripheral as advertising. A request without a name
        // stores an empty string, not nullopt, so the peripheral is still found by scans.
        peripheral.localName = name ? *name : std::string();
        peripheral.advertisedServices = std::move(advertised);
        return empty();
    }
    if (request == p::kStopAdvertising) {
        // Only the advertising ends; the added services stay and can be advertised again without
        // adding them anew.
        peripheral.localName.reset();
        peripheral.advertisedServices.clear();
        return empty();
    }
    // The requests from here on concern one central, so its id is parsed once for both.
    auto central = idFrom(body.stringAt(p::kCentralKey), "central-");
    if (!central) return invalid("a pairing answer names its central");
    if (request == p::kRespondToPairing) {
        auto attempt = attempts_.find(*central);
        // An attempt may be answered only by the peripheral it was addressed to.
        if (attempt == attempts_.end() || attempt->second.peripheral != client) return invalid("no pairing request from that central");
        // A missing accept flag counts as a refusal.
        if (body.boolAt(p::kAcceptKey).value_or(false)) {
            auto passkey = passkeyText(body.find(p::kPasskeyKey));
            if (!passkey) return invalid("accepting needs the six-digit passkey");
            // Only stored here, not compared with the radio's passkey; enterPasskey compares both.
            // Accepting with a different number therefore succeeds now and makes the central's
            // entry fail later.
            attempt->second.accepted = *passkey;
            kRadioLog.info("The peripheral accepted the pairing of %{public}s", centralName(*central));
        } else {
            // The central gets no event; it learns of the refusal at its next enterPasskey.
            // Nothing resets this flag, so a later acceptance of the same attempt does not undo
            // it.
            attempt->second.refused = true;
            kRadioLog.info("The peripheral refused the pairing of %{public}s", centralName(*central));
        }
        return empty();
    }
    if (request == p::kUnpairPeer) {
        attempts_.erase(*central);
        paired_.erase({client, *central});
        return empty();
    }
    return invalid("unknown request " + std::string(request));
}

// Resolves the peripheral a central names, and gives nullopt alike for a malformed name, an
// unknown client and one that is not advertising.
std::optional<BluetoothRadio::ClientId> BluetoothRadio::advertisingPeripheral(const common::Value& body) const {
    auto id = idFrom(body.stringAt(p::kPeripheralKey), "peripheral-");
    if (!id) return std::nullopt;
    auto found = peripherals_.find(*id);
    if (found == peripherals_.end() || !found->second.localName) return std::nullopt;
    return id;
}

common::Result<common::Value> BluetoothRadio::answerPhone(ClientId client, std::string_view request, const common::Value& body) {
    // Handled before the power check below, since otherwise a radio that was switched off could
    // not be switched on again.
    if (request == p::kSetPowerState) {
        auto state = body.int64At(p::kStateKey);
        if (!state) return invalid("SetPowerState needs a state");
        // Nothing else is cleared: advertising, endpoints and pairings outlast a power-off and
        // take effect again when the state returns to powered on.
        powerState_ = *state;
        common::Value event(common::Dictionary{{"Event", std::string(p::kStateChanged)}, {std::string(p::kStateKey), powerState_}});
        // tell_ runs while these containers are being walked, so it must not lead back into
        // clientGone, which erases from them.
        for (const auto& [id, peripheral] : peripherals_) tell_(id, event);
        for (ClientId id : pipeManagers_) tell_(id, event);
        return empty();
    }
    if (powerState_ != kPoweredOn) return poweredOff();
    if (request == p::kScan) {
        common::Array found;
        for (const auto& [id, peripheral] : peripherals_) {
            if (!peripheral.localName) continue;
            common::Array services(peripheral.advertisedServices.begin(), peripheral.advertisedServices.end());
            found.push_back(common::Dictionary{{std::string(p::kPeripheralKey), peripheralName(id)},
                                               {std::string(p::kLocalNameKey), *peripheral.localName},
                                               {std::string(p::kServiceUuidsKey), std::move(services)}});
        }
        return common::Value(common::Dictionary{{std::string(p::kPeripheralsKey), std::move(found)}});
    }
    if (request == p::kPair) return pair(client, body);
    if (request == p::kEnterPasskey) return enterPasskey(client, body);
    if (request == p::kAbandonPairing) {
        auto attempt = attempts_.find(client);
        if (attempt == attempts_.end()) return invalid("no pairing under way");
        // Copied out first, because erasing the attempt invalidates the iterator it is read
        // through.
        const ClientId peripheral = attempt->second.peripheral;
        attempts_.erase(attempt);
        // Without a code from the central, the failure is reported as a time-out.
        tellPeripheral(peripheral, p::kPairingFailed, client, body.int64At(p::kCodeKey).value_or(p::kPairingFailedTimeout));
        return empty();
    }
    if (request == p::kOpenPipe) return openPipe(client, body);
    if (request == p::kCentralUnpair) {
        // Unpairs this central from every peripheral. The set is ordered by peripheral first, so a
        // central's pairs are scattered through it and the whole set is walked. The peripheral is
        // told before the erase, while the iterator can still be read.
        for (auto it = paired_.begin(); it != paired_.end();) {
            if (it->second != client) {
                ++it;
                continue;
            }
            tellPeripheral(it->first, p::kPeerUnpaired, client);
            it = paired_.erase(it);
        }
        return empty();
    }
    return invalid("unknown request " + std::string(request));
}

// Starts an attempt and returns at once; the peripheral answers in a separate request. The
// central's reply is empty and does not carry the passkey, which goes to the peripheral alone.
common::Result<common::Value> BluetoothRadio::pair(ClientId central, const common::Value& body) {
    auto peripheral = advertisingPeripheral(body);
    if (!peripheral) return invalid("no such peripheral advertising");
    char passkey[8];
    // Padded to six digits so that it has the form passkeyText produces: a draw of 4217 is kept as
    // "004217".
    std::snprintf(passkey, sizeof passkey, "%06u", static_cast<unsigned>(security::randomBelow(p::kPasskeyRange)));
    // A central has at most one attempt. Asking again replaces the earlier one, along with any
    // answer it had received.
    attempts_[central] = Attempt{*peripheral, passkey, std::nullopt, false};
    kRadioLog.info("%{public}s asks %{public}s to pair; a passkey was made", centralName(central), peripheralName(*peripheral));
    // The passkey travels as a number, so "004217" is sent as 4217; passkeyText restores the zeros
    // when the peripheral echoes it back.
    common::Value event(common::Dictionary{{"Event", std::string(p::kPairingRequested)},
                                           {std::string(p::kCentralKey), centralName(central)},
                                           {std::string(p::kTypeKey), p::kPairingTypePasskeyDisplay},
                                           {std::string(p::kPasskeyKey), static_cast<std::int64_t>(std::stoll(passkey))}});
    tell_(*peripheral, std::move(event));
    return empty();
}

// Settles the central's attempt. A refusal, a wrong passkey or a match each remove it, so every
// passkey allows one try. Only the not-answered error keeps the attempt, which lets the central
// try again once the peripheral has responded.
common::Result<common::Value> BluetoothRadio::enterPasskey(ClientId central, const common::Value& body) {
    auto attempt = attempts_.find(central);
    if (attempt == attempts_.end()) return invalid("no pairing under way");
    if (attempt->second.refused) {
        attempts_.erase(attempt);
        return radioError(p::RadioError::PairingRefused, "the peripheral refused the pairing");
    }
    if (!attempt->second.accepted) return radioError(p::RadioError::NotAnswered, "the peripheral has not answered yet");
    const ClientId peripheral = attempt->second.peripheral;
    // A missing or malformed entry leaves this empty and counts as a wrong passkey. Below, &&
    // guards that empty case, while the single & runs both comparisons even when the first fails,
    // so the time taken does not show which one differed.
    const auto entered = passkeyText(body.find(p::kPasskeyKey));
    // Both the passkey the radio made and the one the peripheral accepted must match.
    const bool match = entered && secretsMatch(*entered, attempt->second.passkey) & secretsMatch(*entered, *attempt->second.accepted);
    attempts_.erase(attempt);
    if (!match) {
        kRadioLog.info("%{public}s entered a wrong passkey", centralName(central));
        tellPeripheral(peripheral, p::kPairingFailed, central, p::kPairingFailedPasskey);
        return radioError(p::RadioError::PasskeyIncorrect, "the passkey is wrong");
    }
    paired_.insert({peripheral, central});
    tellPeripheral(peripheral, p::kPairingCompleted, central);
    return empty();
}

common::Result<common::Value> BluetoothRadio::openPipe(ClientId central, const common::Value& body) {
    const std::string* endpoint = body.stringAt(p::kEndpointKey);
    if (!endpoint) return invalid("a pipe names its endpoint");
    bool paired = false;
    for (const auto& [peripheral, other] : paired_) paired = paired || other == central;
    if (!paired) return radioError(p::RadioError::NotPaired, "pair before opening a pipe");
    // The loop does not stop at the first hit, so if several clients registered the same name, the
    // one with the highest id gets the pipe.
    std::optional<ClientId> owner;
    for (const auto& [id, names] : endpoints_)
        if (names.count(*endpoint)) owner = id;
    if (!owner) return invalid("no such endpoint registered");
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return common::fail(common::Error::posix(errno, "making a pipe"));
    // Each descriptor gets an owner as soon as it exists. The wrist end then moves into the event
    // and the phone end into the reply, so neither is kept here.
    common::UniqueFd wrist(ends[0]), phone(ends[1]);
    for (int fd : {wrist.get(), phone.get()}) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kPipeBufferBytes, sizeof kPipeBufferBytes);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kPipeBufferBytes, sizeof kPipeBufferBytes);
    }
    common::Value event(common::Dictionary{{"Event", std::string(p::kPipeConnected)},
                                           {std::string(p::kEndpointKey), *endpoint},
                                           {std::string(p::kCentralKey), centralName(central)},
                                           {std::string(p::kMaxWriteKey), body.int64At(p::kMaxWriteKey).value_or(0)},
                                           {std::string(p::kSocketKey), ipc::FileDescriptor::value(std::move(wrist))}});
    tell_(*owner, std::move(event));
    return common::Value(common::Dictionary{{std::string(p::kSocketKey), ipc::FileDescriptor::value(std::move(phone))}});
}

// The code key is added only when a code is passed, so an event without one lacks the key rather
// than carrying a zero.
void BluetoothRadio::tellPeripheral(ClientId peripheral, std::string_view event, ClientId central, std::optional<std::int64_t> code) {
    common::Value body(common::Dictionary{{"Event", std::string(event)}, {std::string(p::kCentralKey), centralName(central)}});
    if (code) body.set(std::string(p::kCodeKey), *code);
    tell_(peripheral, std::move(body));
}

// Clears the id from both roles, since a client may appear as a peripheral or as a central.
// attempts_ is keyed by central, so attempts addressed to a departed peripheral need a search by
// value. No events are sent to the other side.
void BluetoothRadio::clientGone(ClientId client) {
    peripherals_.erase(client);
    pipeManagers_.erase(client);
    endpoints_.erase(client);
    attempts_.erase(client);
    // erase returns the next iterator, which keeps the walk valid after a removal.
    for (auto it = attempts_.begin(); it != attempts_.end();) it = it->second.peripheral == client ? attempts_.erase(it) : std::next(it);
    for (auto it = paired_.begin(); it != paired_.end();) it = (it->first == client || it->second == client) ? paired_.erase(it) : std::next(it);
}

}  // namespace platform::bluetooth
