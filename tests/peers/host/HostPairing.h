#pragma once
// Pairing and sessions as a host does them. To pair, the host makes its own root and host
// certificates, reads the device's public key, issues a device certificate for it under its
// root, and sends the pair record (certificates and identifiers, never a private key). A
// session then switches the connection to TLS: the host presents its host certificate and
// accepts only a device certificate under its own root.
//
// The host keeps its full record (with its private keys) in a file of its own.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace peers::host {

struct HostPairRecord {
    std::string hostId;      // canonical upper-case UUID
    std::string systemBuid;  // the host system's identifier
    platform::security::PrivateKey rootKey;
    platform::security::Certificate rootCertificate;
    platform::security::PrivateKey hostKey;
    platform::security::Certificate hostCertificate;
    platform::security::Certificate deviceCertificate;

    // What the device stores: "HostID", "SystemBUID", and the three certificates as PEM.
    common::Value deviceRecord() const;
    // The host's own copy, with the private keys as PEM.
    common::Value toValue() const;
    static common::Result<HostPairRecord> fromValue(const common::Value& value);
    common::Result<void> save(const std::filesystem::path& path) const;
    static common::Result<HostPairRecord> load(const std::filesystem::path& path);
};

// A new host identity (keys and certificates) for the device whose public key is given (PEM).
// Empty identifiers are made up.
common::Result<HostPairRecord> makeHostPairRecord(std::span<const std::uint8_t> devicePublicKeyPem,
                                                  std::string hostId = {}, std::string systemBuid = {});

// GetValue "DevicePublicKey".
common::Result<common::Bytes> copyDevicePublicKey(HostLinkConnection& connection);
// A new host identity for the device on `connection`, made with the public key it answers.
common::Result<HostPairRecord> makeHostPairRecord(HostLinkConnection& connection);
// One Pair request; the device's reply (with its "Error", if any).
common::Result<common::Value> requestPair(HostLinkConnection& connection, const HostPairRecord& record,
                                          const std::optional<std::string>& hostName = std::nullopt,
                                          const common::Dictionary& options = {});
// StartSession and, when the device enables it, the TLS handshake. The session identifier; a
// refused StartSession fails with the device's error text.
common::Result<std::string> startSession(HostLinkConnection& connection, const HostPairRecord& record);
// StopSession, then our close_notify: the connection goes on in plain text.
common::Result<common::Value> stopSession(HostLinkConnection& connection, const std::string& sessionId);

}  // namespace peers::host
