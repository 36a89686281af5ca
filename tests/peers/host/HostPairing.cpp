#include "tests/peers/host/HostPairing.h"

#include "common/core/Time.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/security/PublicKey.h"

namespace peers::host {

namespace {

namespace sec = platform::security;

constexpr double kCertificateLifetimeSeconds = 10.0 * 365 * 86400;

common::Error hostLinkError(std::string description) {
    return common::Error(common::PlatformError::Malformed, std::move(description));
}

sec::CertificateProfile profile(std::string commonName, std::uint64_t serial) {
    sec::CertificateProfile p;
    p.subject = {{"CN", std::move(commonName)}};
    p.serialNumber = serial;
    const common::Date now = common::now();
    p.notBefore = common::Date{now.seconds - 86400};
    p.notAfter = common::Date{now.seconds + kCertificateLifetimeSeconds};
    return p;
}

common::Result<sec::Certificate> certificateAt(const common::Value& value, std::string_view key) {
    const common::Bytes* pem = value.dataAt(key);
    if (!pem) return common::Unexpected(hostLinkError("pair record lacks " + std::string(key)));
    return sec::Certificate::fromPem(*pem);
}

common::Result<sec::PrivateKey> keyAt(const common::Value& value, std::string_view key) {
    const common::Bytes* pem = value.dataAt(key);
    if (!pem) return common::Unexpected(hostLinkError("pair record lacks " + std::string(key)));
    return sec::PrivateKey::fromPem(*pem);
}

common::Value request(std::string_view name) {
    common::Value message{common::Dictionary{}};
    message.set("Request", std::string(name));
    message.set("ProtocolVersion", "2");
    message.set("Label", "wrist-host");
    return message;
}

common::Result<common::Value> answered(common::Result<common::Value> reply) {
    if (!reply) return reply;
    if (const std::string* error = reply->stringAt("Error")) return common::Unexpected(hostLinkError(*error));
    return reply;
}

}  // namespace

common::Value HostPairRecord::deviceRecord() const {
    common::Value record{common::Dictionary{}};
    record.set("HostID", hostId);
    record.set("SystemBUID", systemBuid);
    record.set("RootCertificate", rootCertificate.toPem());
    record.set("HostCertificate", hostCertificate.toPem());
    record.set("DeviceCertificate", deviceCertificate.toPem());
    return record;
}

common::Value HostPairRecord::toValue() const {
    common::Value record = deviceRecord();
    record.set("RootPrivateKey", rootKey.toPem().value_or(common::Bytes{}));
    record.set("HostPrivateKey", hostKey.toPem().value_or(common::Bytes{}));
    return record;
}

common::Result<HostPairRecord> HostPairRecord::fromValue(const common::Value& value) {
    const std::string* hostId = value.stringAt("HostID");
    const std::string* systemBuid = value.stringAt("SystemBUID");
    if (!hostId || !systemBuid) return common::Unexpected(hostLinkError("pair record lacks its identifiers"));
    TRY_ASSIGN(auto rootKey, keyAt(value, "RootPrivateKey"));
    TRY_ASSIGN(auto rootCertificate, certificateAt(value, "RootCertificate"));
    TRY_ASSIGN(auto hostKey, keyAt(value, "HostPrivateKey"));
    TRY_ASSIGN(auto hostCertificate, certificateAt(value, "HostCertificate"));
    TRY_ASSIGN(auto deviceCertificate, certificateAt(value, "DeviceCertificate"));
    return HostPairRecord{*hostId, *systemBuid, rootKey, rootCertificate, hostKey, hostCertificate, deviceCertificate};
}

common::Result<void> HostPairRecord::save(const std::filesystem::path& path) const {
    TRY_ASSIGN(auto bytes, common::plist::writeXml(toValue()));
    return common::fs::writeFileAtomically(path, bytes, 0600);
}

common::Result<HostPairRecord> HostPairRecord::load(const std::filesystem::path& path) {
    TRY_ASSIGN(auto value, common::plist::readFile(path));
    return fromValue(value);
}

common::Result<HostPairRecord> makeHostPairRecord(std::span<const std::uint8_t> devicePublicKeyPem, std::string hostId,
                                                  std::string systemBuid) {
    TRY_ASSIGN(auto deviceKey, sec::PublicKey::fromPem(devicePublicKeyPem));
    if (hostId.empty()) hostId = common::Uuid::random().string();
    if (systemBuid.empty()) systemBuid = common::Uuid::random().string();
    TRY_ASSIGN(auto rootKey, sec::PrivateKey::generateRsa(2048));
    auto rootProfile = profile("Host Root", 1);
    rootProfile.isCertificateAuthority = true;
    rootProfile.keyUsage = sec::kKeyUsageKeyCertSign | sec::kKeyUsageCrlSign;
    TRY_ASSIGN(auto root, sec::Certificate::createSelfSigned(rootProfile, rootKey));

    TRY_ASSIGN(auto hostKey, sec::PrivateKey::generateRsa(2048));
    auto hostProfile = profile("Host", 2);
    hostProfile.keyUsage = sec::kKeyUsageDigitalSignature | sec::kKeyUsageKeyEncipherment;
    hostProfile.extendedKeyUsage = {sec::ExtendedKeyUsage::ClientAuth};
    TRY_ASSIGN(auto hostCertificate, sec::Certificate::issue(hostProfile, hostKey.publicKey(), root, rootKey));

    auto deviceProfile = profile("Device", 3);
    deviceProfile.keyUsage = sec::kKeyUsageDigitalSignature | sec::kKeyUsageKeyEncipherment;
    deviceProfile.extendedKeyUsage = {sec::ExtendedKeyUsage::ServerAuth};
    TRY_ASSIGN(auto deviceCertificate, sec::Certificate::issue(deviceProfile, deviceKey, root, rootKey));
    return HostPairRecord{hostId, systemBuid, rootKey, root, hostKey, hostCertificate, deviceCertificate};
}

common::Result<common::Bytes> copyDevicePublicKey(HostLinkConnection& connection) {
    auto message = request("GetValue");
    message.set("Key", "DevicePublicKey");
    TRY_ASSIGN(auto reply, answered(connection.request(message)));
    const common::Bytes* pem = reply.dataAt("Value");
    if (!pem) return common::Unexpected(hostLinkError("the device sent no public key"));
    return *pem;
}

common::Result<HostPairRecord> makeHostPairRecord(HostLinkConnection& connection) {
    TRY_ASSIGN(auto publicKey, copyDevicePublicKey(connection));
    return makeHostPairRecord(publicKey);
}

common::Result<common::Value> requestPair(HostLinkConnection& connection, const HostPairRecord& record,
                                          const std::optional<std::string>& hostName, const common::Dictionary& options) {
    auto message = request("Pair");
    message.set("PairRecord", record.deviceRecord());
    if (hostName) message.set("HostName", *hostName);
    if (!options.empty()) message.set("PairingOptions", common::Value(options));
    return connection.request(message);
}

common::Result<std::string> startSession(HostLinkConnection& connection, const HostPairRecord& record) {
    auto message = request("StartSession");
    message.set("HostID", record.hostId);
    message.set("SystemBUID", record.systemBuid);
    TRY_ASSIGN(auto reply, answered(connection.request(message)));
    const std::string* sessionId = reply.stringAt("SessionID");
    if (!sessionId) return common::Unexpected(hostLinkError("the device sent no session identifier"));
    if (reply.boolAt("EnableSessionSSL") == true) {
        sec::TlsConfiguration configuration;
        configuration.role = sec::TlsRole::Client;
        configuration.identity = sec::TlsIdentity{record.hostCertificate, record.hostKey, {}};
        configuration.peerAnchor = record.rootCertificate;
        TRY(connection.startTls(std::move(configuration)));
    }
    return *sessionId;
}

common::Result<common::Value> stopSession(HostLinkConnection& connection, const std::string& sessionId) {
    auto message = request("StopSession");
    message.set("SessionID", sessionId);
    TRY_ASSIGN(auto reply, connection.request(message));
    if (connection.usesTls()) TRY(connection.stopTls());
    return reply;
}

}  // namespace peers::host
