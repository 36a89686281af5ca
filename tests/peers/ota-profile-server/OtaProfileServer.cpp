/*
 * Plays the service side of profile enrolment: a signed challenge earns a profile with a newly
 * issued identity, which must then sign the retrieval and the confirmation. answer() verifies the
 * signature, records the request and picks the phase from the keys in the signed list.
 * enrolmentProfile() issues the identities and keeps the first in enrolled_ as the signer to
 * expect. The setters and getters share one mutex with answer(), so a test may change the final
 * profile between requests.
 */
#include "tests/peers/ota-profile-server/OtaProfileServer.h"

#include "common/plist/PropertyList.h"
#include "platform/security/Cms.h"
#include "platform/security/Pkcs12.h"

namespace peers::ota {

namespace {

using common::Dictionary;
using common::Value;

constexpr const char* kEnrolmentPassword = "enrolment";

peers::http::Reply profileReply(const Dictionary& profile) {
    auto bytes = common::plist::write(Value(profile), common::plist::Format::Xml);
    if (!bytes) return {.status = 500};
    return {.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = *bytes};
}

}  // namespace

common::Result<std::unique_ptr<OtaProfileServer>> OtaProfileServer::start(OtaServerOptions options) {
    TRY_ASSIGN(auto http, peers::http::TestServer::start({}));
    std::unique_ptr<OtaProfileServer> server(new OtaProfileServer(std::move(options), std::move(http)));
    server->http_->route(std::string(kProfilePath), [raw = server.get()](const peers::http::RecordedRequest& request) { return raw->answer(request); });
    return server;
}

OtaProfileServer::OtaProfileServer(OtaServerOptions options, std::unique_ptr<peers::http::TestServer> http)
    : options_(std::move(options)), http_(std::move(http)) {}

void OtaProfileServer::setFinalProfile(Dictionary profile) {
    std::lock_guard lock(mutex_);
    options_.finalProfile = std::move(profile);
    // Bytes set earlier would otherwise win over this profile, because answer() looks at them
    // first.
    finalProfileData_.reset();
}

void OtaProfileServer::setFinalProfileData(common::Bytes data) {
    std::lock_guard lock(mutex_);
    finalProfileData_ = std::move(data);
}

std::vector<Dictionary> OtaProfileServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::optional<platform::security::Certificate> OtaProfileServer::enrolledCertificate() const {
    std::lock_guard lock(mutex_);
    return enrolled_ ? std::optional(enrolled_->certificate) : std::nullopt;
}

bool OtaProfileServer::confirmed() const {
    std::lock_guard lock(mutex_);
    return confirmed_;
}

// Must run with mutex_ held, as answer() does, because it replaces enrolled_.
Dictionary OtaProfileServer::enrolmentProfile() {
    common::Array payloads;
    for (int i = 0; i < options_.enrolmentPayloads; ++i) {
        platform::security::TlsIdentity identity = issuer_.issueClient("Enrolled Device");
        auto archive = platform::security::exportPkcs12(identity, kEnrolmentPassword);
        if (!archive) return {};
        // The index keeps the payloads apart: two of them get ENROLMENT-IDENTITY-0 and
        // ENROLMENT-IDENTITY-1.
        const std::string uuid = "ENROLMENT-IDENTITY-" + std::to_string(i);
        payloads.emplace_back(Dictionary{{"PayloadType", "com.tamsor.security.pkcs12"}, {"PayloadIdentifier", "com.example.ota.identity." + uuid},
                                         {"PayloadUUID", uuid}, {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(*archive)},
                                         {"Password", kEnrolmentPassword}});
        // Moved only after the export above has used it. With several payloads only the first
        // identity counts, so a request signed by the second gets 403.
        if (i == 0) enrolled_ = std::move(identity);
    }
    return {{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.ota.enrolment"}, {"PayloadUUID", "OTA-ENROLMENT-UUID"},
            {"PayloadVersion", Value::int64(1)}, {"PayloadContent", Value(std::move(payloads))}};
}

peers::http::Reply OtaProfileServer::answer(const peers::http::RecordedRequest& request) {
    auto signedContent = platform::security::verifySignedData(request.body);
    // Requests that fail up to here are not recorded, so requests() holds only signed property
    // lists.
    if (!signedContent || signedContent->signers.empty()) return {.status = 403};
    auto list = common::plist::read(signedContent->content);
    if (!list || !list->dictionary()) return {.status = 403};
    const Dictionary content = *list->dictionary();
    const platform::security::Certificate& signer = signedContent->signers.front();
    std::lock_guard lock(mutex_);
    requests_.push_back(content);
    // False until an enrolment has issued an identity. The challenge branch does not ask for it,
    // since a device has none at that point.
    const bool byEnrolled = enrolled_ && signer == enrolled_->certificate;
    // The order of the checks decides the phase: confirmation first, then challenge, and a list
    // with neither key is a retrieval. Each confirmation overwrites confirmed_, so a later bad one
    // clears an earlier good one.
    if (content.count("InstallationSuccess")) {
        confirmed_ = byEnrolled && content.at("InstallationSuccess").asBool() == true;
        return {.status = confirmed_ ? 200 : 403};
    }
    // A "CHALLENGE" that is not a string gives null here, and the request is then handled as a
    // retrieval.
    if (const std::string* challenge = content.count("CHALLENGE") ? content.at("CHALLENGE").string() : nullptr) {
        if (*challenge != options_.challenge) return {.status = 403};
        return profileReply(enrolmentProfile());
    }
    if (!byEnrolled) return {.status = 403};
    if (finalProfileData_) return {.status = 200, .headers = {{"Content-Type", "application/octet-stream"}}, .body = *finalProfileData_};
    return profileReply(options_.finalProfile);
}

}  // namespace peers::ota
