#pragma once
// The Bluetooth LE radio as the paired-link broker plays it: requests a wrist process (the
// peripheral role, its pairing agent and its scalable pipes) or a phone-side central sends the
// broker, their keys, and the events the broker sends back. Shared by the client library, the
// broker's radio side and the test central.

#include <cstdint>
#include <string_view>

namespace platform::bluetooth::protocol {

// Wrist side. Every wrist request needs root or kPeripheralEntitlement.
inline constexpr std::string_view kPeripheralOpen = "BluetoothPeripheralOpen";
inline constexpr std::string_view kAddService = "BluetoothAddService";
inline constexpr std::string_view kStartAdvertising = "BluetoothStartAdvertising";
inline constexpr std::string_view kStopAdvertising = "BluetoothStopAdvertising";
inline constexpr std::string_view kRespondToPairing = "BluetoothRespondToPairing";
inline constexpr std::string_view kUnpairPeer = "BluetoothUnpairPeer";
inline constexpr std::string_view kPipesOpen = "BluetoothPipesOpen";
inline constexpr std::string_view kRegisterEndpoint = "BluetoothRegisterEndpoint";
inline constexpr std::string_view kUnregisterEndpoints = "BluetoothUnregisterEndpoints";

// Phone side: the central.
inline constexpr std::string_view kScan = "BluetoothScan";
inline constexpr std::string_view kPair = "BluetoothPair";
inline constexpr std::string_view kEnterPasskey = "BluetoothEnterPasskey";
inline constexpr std::string_view kAbandonPairing = "BluetoothAbandonPairing";
inline constexpr std::string_view kOpenPipe = "BluetoothOpenPipe";
inline constexpr std::string_view kCentralUnpair = "BluetoothCentralUnpair";
inline constexpr std::string_view kSetPowerState = "BluetoothSetPowerState";

// Events to wrist clients.
inline constexpr std::string_view kStateChanged = "BluetoothStateChanged";
inline constexpr std::string_view kPairingRequested = "BluetoothPairingRequested";
inline constexpr std::string_view kPairingCompleted = "BluetoothPairingCompleted";
inline constexpr std::string_view kPairingFailed = "BluetoothPairingFailed";
inline constexpr std::string_view kPeerUnpaired = "BluetoothPeerUnpaired";
inline constexpr std::string_view kPipeConnected = "BluetoothPipeConnected";

inline constexpr std::string_view kStateKey = "State";
inline constexpr std::string_view kUuidKey = "UUID";
inline constexpr std::string_view kServiceUuidsKey = "ServiceUUIDs";
inline constexpr std::string_view kLocalNameKey = "LocalName";
inline constexpr std::string_view kPeripheralsKey = "Peripherals";
inline constexpr std::string_view kPeripheralKey = "Peripheral";
inline constexpr std::string_view kCentralKey = "Central";
inline constexpr std::string_view kTypeKey = "Type";
inline constexpr std::string_view kPasskeyKey = "Passkey";
inline constexpr std::string_view kAcceptKey = "Accept";
inline constexpr std::string_view kCodeKey = "Code";
inline constexpr std::string_view kEndpointKey = "Endpoint";
inline constexpr std::string_view kPriorityKey = "Priority";
inline constexpr std::string_view kSocketKey = "Socket";
// Bytes a pipe's stream takes in one write at most (the link's packet budget); 0: no cap.
inline constexpr std::string_view kMaxWriteKey = "MaxWrite";

inline constexpr std::string_view kPeripheralEntitlement = "com.tamsor.bluetooth.peripheral";

// Pairing: the passkey is six decimal digits; failures carry these codes.
inline constexpr std::uint32_t kPasskeyRange = 1000000;
inline constexpr std::int64_t kPairingFailedPasskey = 0;
inline constexpr std::int64_t kPairingFailedTimeout = 6;
// Errors of the radio.
inline constexpr std::string_view kErrorDomain = "com.tamsor.bluetooth";
enum class RadioError : std::int64_t {
    PasskeyIncorrect = 0,
    ConnectionTimeout = 6,
    PairingRefused = 7,
    NotPaired = 10,
    PoweredOff = 11,
    NotAnswered = 12,
    NotEntitled = 13,
};
// Pairing request types: passkey display.
inline constexpr std::int64_t kPairingTypePasskeyDisplay = 1;

}  // namespace platform::bluetooth::protocol
