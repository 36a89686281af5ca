// The SCEP payload through the service against a loopback authority: an enrolment through an RA
// that answers pending twice (the pauses between polls on the device's clock), the identity it
// leaves in the keychain, how the capabilities pick the request's algorithms and transport, and
// each way an enrolment fails.

#include <future>

#include "daemons/tavrind/tests/TGPayloadTestSupport.h"
#include "platform/device/Device.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/security/Keychain.h"
#include "platform/security/KeychainIdentities.h"
#include "tests/peers/scep-server/ScepServer.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;
namespace security = platform::security;
using peers::scep::AuthorityMode;
using peers::scep::ScepServer;
using peers::scep::ScepServerOptions;

// Each test starts a loopback ScepServer, installs a profile whose one SCEP payload points at that
// server's URL, and then checks both ends: the service's reply and log on one side, the requests
// and certificates the server recorded on the other. scepPayload supplies a complete, valid
// payload, so a test states only what it changes; chainHas reads failures out of the reply, and
// identities reads the keychain. An install returns only once the enrolment has succeeded or
// failed. The tests share one profile identifier, so a test that enrols repeatedly must leave
// nothing installed between rounds.
constexpr const char* kPayloadUUID = "SCEP-PAYLOAD";

class TavrindScepTest : public TavrindPayloadDeviceTest {
protected:
    void SetUp() override {
        TavrindPayloadDeviceTest::SetUp();
        bootWithInstaller();
    }
    // Overrides add or replace whole top-level keys of the payload content; they cannot remove
    // one, so a test that needs a key absent has to erase it from the result.
    static Value scepPayload(const std::string& url, Dictionary overrides = {}) {
        // Subject nests three deep: a list of name components, each a list of type and value
        // pairs. The two components here reach the server as O=Example, CN=enrolled watch, in that
        // order. The RetryDelay of 60 is what the clock advance in the polling test has to exceed.
        Dictionary content{{"URL", url}, {"Name", "Test CA"}, {"Challenge", "let-me-in"}, {"Keysize", Value::int64(2048)},
                           {"Key Usage", Value::int64(5)}, {"Retries", Value::int64(3)}, {"RetryDelay", Value::int64(60)},
                           {"Subject", Value(Array{Value(Array{Value(Array{Value("O"), Value("Example")})}),
                                                   Value(Array{Value(Array{Value("CN"), Value("enrolled watch")})})})},
                           {"SubjectAltName", Value(Dictionary{{"dNSName", "watch.example"}})}};
        for (auto& [key, value] : overrides) content[key] = value;
        return Value(payloadDictionary(profiles::kSCEPPayloadType, kPayloadUUID, {{"PayloadContent", Value(std::move(content))}}));
    }
    Value enrol(const ScepServer& server, Dictionary overrides = {}) { return installProfile("com.example.scep", {scepPayload(server.url(), std::move(overrides))}); }
    // Reads the system keychain store directly by its path instead of asking the service.
    // Limit::All returns every identity in the access group, and a failed query comes back as an
    // empty list.
    static std::vector<security::KeychainItem> identities() {
        security::KeychainOptions options;
        options.storePath = std::string(security::kSystemKeychainDevicePath);
        security::KeychainQuery query;
        query.itemClass = security::ItemClass::Identity;
        query.accessGroup = std::string(profiles::kTamsorIdentitiesKeychainGroup);
        query.limit = security::KeychainQuery::Limit::All;
        auto items = security::Keychain::open(std::move(options)).value()->copyMatching(query);
        return items ? *items : std::vector<security::KeychainItem>{};
    }
    // Walks from the reply's outermost error down through the underlying ones. Domain and code
    // must match on the same error, at any depth; a reply without an error gives false.
    static bool chainHas(const Value& reply, std::string_view domain, std::int64_t code) {
        for (auto e = errorOf(profiles::kInstallProfileData, reply); e; e = e->underlying())
            if (e->domain() == domain && e->code() == code) return true;
        return false;
    }
};

TEST_F(TavrindScepTest, AnRAThatAnswersPendingTwiceIssuesAfterThePollsAndTheIdentityIsStored) {
    // Two pending replies make three PKI operations: the request is answered pending, the first
    // poll is answered pending, and the second poll gets the certificate.
    auto server = ScepServer::start({.pendingReplies = 2}).value();
    // The install blocks until the device's clock moves, and this test is what moves it, so it has
    // to run on another thread. The future is declared after the server and so destroyed first;
    // its destructor waits for the thread, which keeps the server alive for as long as the
    // enrolment uses it.
    auto installing = std::async(std::launch::async, [&] { return enrol(*server); });

    // The first poll follows the first pending reply at once; the next waits for the device's clock.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("Sleeping before polling SCEP server again.") == 1; }, std::chrono::seconds(60)));
    // The request and the immediate poll. The count is stable here because the enrolment is
    // pausing and the third operation cannot come before the clock advances.
    EXPECT_EQ(server->pkiOperations().size(), 2u);
    // One second past the 60-second RetryDelay. The log line has to be seen first: an advance made
    // before the pause began would not count towards it, and the install would stay blocked.
    ASSERT_THAT(device_->simulator().advanceClocks(61), platform::testkit::Succeeded());
    const Value got = installing.get();
    ASSERT_EQ(got, installed("com.example.scep")) << json(got);

    EXPECT_EQ(server->operations(), (std::vector<std::string>{"GetCACert", "GetCACaps", "PKIOperation", "PKIOperation", "PKIOperation"}));
    const auto received = server->pkiOperations();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].messageType, security::scep::MessageType::PKCSReq);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].contentType, std::optional<std::string>("application/x-pki-message"));
    EXPECT_EQ(received[0].challenge, std::optional<std::string>("let-me-in"));
    EXPECT_EQ(received[0].subject, (security::DistinguishedName{{"O", "Example"}, {"CN", "enrolled watch"}}));
    EXPECT_EQ(received[0].keyUsage, std::optional<std::uint32_t>(5u));
    EXPECT_EQ(received[0].dnsNames, std::vector<std::string>{"watch.example"});
    for (const auto& operation : received) EXPECT_TRUE(operation.decrypted);
    // A poll is a message type of its own, not the original request sent again.
    EXPECT_EQ(received[1].messageType, security::scep::MessageType::CertPoll);
    EXPECT_EQ(logCount("SCEP: AES is supported."), 1u);
    // Plain http without a fingerprint still enrols (stored profiles rely on it), loudly.
    EXPECT_EQ(logCount("is reached over plain http without a CA fingerprint"), 1u);
    EXPECT_EQ(logCount("SHA-512 not supported. Falling back to SHA-256 hash."), 1u);

    // The enrolled identity, under the payload's UUID, is the issued certificate with its key.
    ASSERT_EQ(server->issued().size(), 1u);
    bool found = false;
    for (const auto& item : identities())
        if (item.label == kPayloadUUID) found = security::identityOfItem(item).value().certificate == server->issued().front();
    EXPECT_TRUE(found);
    const auto stub = installedStub("com.example.scep");
    ASSERT_TRUE(stub);
    EXPECT_TRUE(profiles::certificatePersistentID(stub->payloads().front()));
    // The challenge is a secret the removal does not need: the stub keeps none.
    EXPECT_EQ(text(stubFile("com.example.scep")).find("let-me-in"), std::string::npos);
}

TEST_F(TavrindScepTest, TheBaseURLsOwnQueryGivesWayToTheOperation) {
    auto server = ScepServer::start({}).value();
    // If the base URL's query were kept, the requests would carry a second operation beside the
    // real one.
    const Value got = installProfile("com.example.scep", {scepPayload(server->url() + "?tenant=a&operation=GetNothing")});
    ASSERT_EQ(got, installed("com.example.scep")) << json(got);
    EXPECT_EQ(server->operations(), (std::vector<std::string>{"GetCACert", "GetCACaps", "PKIOperation"}));
    // The raw targets are searched because the list of operations would not show a leftover tenant
    // parameter.
    for (const auto& request : server->http().requests()) EXPECT_EQ(request.target.find("tenant="), std::string::npos) << request.target;
}

TEST_F(TavrindScepTest, WithoutAChallengeTheUserIsAskedAndTheAnswerIsSent) {
    auto server = ScepServer::start({.capabilities = "POSTPKIOperation\nAES\nSHA-512"}).value();
    Dictionary content = *scepPayload(server->url()).dictionary();
    content["PayloadContent"].dictionary()->erase("Challenge");
    // The same answer is scripted at two points: with the preflight flag set when input is
    // requested, and with it cleared when preflight finishes.
    const auto answer = [](bool preflight) { return promptAnswer("challenge", "let-me-in", preflight); };
    const Dictionary script{{std::string(profiles::kDidRequestShowUserWarnings), goesOnPastWarnings()},
                            {std::string(profiles::kDidRequestUserInput), Value(Array{answer(true)})},
                            {std::string(profiles::kDidFinishPreflight), Value(Array{answer(false)})}};
    const auto lines = runLines(userInterface(), {interactiveInstall(profileDictionary("com.example.scep", {Value(content)}))}, Value(script));
    ASSERT_FALSE(lines.empty());
    // The last line of the interactive run carries the final reply; the calls to the interface
    // come before it.
    ASSERT_EQ(*lines.back().find("Reply"), installed("com.example.scep")) << json(Value(Array(lines.begin(), lines.end())));

    const auto prompts = uiCalls(lines, profiles::kDidRequestUserInput);
    // The answer is supplied twice, but the user must be asked only once.
    ASSERT_EQ(prompts.size(), 1u);
    const Value& fields = (*(*prompts[0].array())[0].array())[0];
    ASSERT_EQ(fields.array()->size(), 1u);
    EXPECT_EQ(*(*fields.array())[0].stringAt(profiles::kIDUUIDKey), "challenge");
    ASSERT_EQ(server->pkiOperations().size(), 1u);
    EXPECT_EQ(server->pkiOperations()[0].challenge, std::optional<std::string>("let-me-in"));
    // The interface heard the progress: the key, the enrolment, and the end of both.
    EXPECT_GE(uiCalls(lines, profiles::kDidUpdateStatus).size(), 3u);
}

TEST_F(TavrindScepTest, TheCapabilitiesPickTheTransportAndTheAlgorithms) {
    struct Case {
        const char* name;
        std::string serverCaps;
        // Left empty, the payload has no CACaps key at all.
        std::optional<Array> payloadCaps;
        bool asksCaps;
        const char* method;
        std::vector<const char*> logged;
    };
    // In the first case the server advertises nothing, which leads to GET, 3DES and SHA-1. In the
    // second the server offers POST and AES, but the payload's own list replaces the server's:
    // GetCACaps is never sent, and since that list lacks POSTPKIOperation the request goes by GET.
    const std::vector<Case> cases{
        {"no capabilities", "", std::nullopt, true, "GET",
         {"Did not receive GetCACaps information from SCEP server. Assuming support for SHA-1 only.",
          "Insufficient required capability from Certificate Authority. AES, 3DES not supported. Falling back to 3DES anyway.",
          "SHA-512 & SHA-256 not supported. Falling back to SHA-1 hash."}},
        {"the payload's own", "POSTPKIOperation\nAES\nSHA-512", Array{Value("DES3"), Value("SHA-512")}, false, "GET", {"SHA-512 is supported."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = ScepServer::start({.mode = AuthorityMode::SingleRA, .capabilities = c.serverCaps}).value();
        // The log accumulates over the cases, so the first expected line is measured as an
        // increase of exactly one over this baseline.
        const std::size_t logged = logCount(c.logged.front());
        Dictionary overrides;
        if (c.payloadCaps) overrides["CACaps"] = Value(*c.payloadCaps);
        const Value got = enrol(*server, std::move(overrides));
        ASSERT_EQ(got, installed("com.example.scep")) << json(got);
        const auto operations = server->operations();
        EXPECT_EQ(std::count(operations.begin(), operations.end(), "GetCACaps"), c.asksCaps ? 1 : 0);
        ASSERT_EQ(server->pkiOperations().size(), 1u);
        EXPECT_EQ(server->pkiOperations()[0].method, c.method);
        // A GET carries the request in its query, with the same content type.
        EXPECT_EQ(server->pkiOperations()[0].contentType, std::optional<std::string>("application/x-pki-message"));
        EXPECT_EQ(logCount(c.logged.front()), logged + 1);
        for (const char* line : c.logged) EXPECT_GE(logCount(line), 1u) << line;
        // Clears the identifier so that the next case is a fresh install and not an update.
        removeProfile("com.example.scep");
    }
}

TEST_F(TavrindScepTest, EachFailureOfTheEnrolmentHasItsCode) {
    const common::Bytes wrongFingerprint(20, 0xAB);
    struct Case {
        const char* name;
        ScepServerOptions options;
        Dictionary overrides;
        std::string_view domain;
        std::int64_t code;
        // How many PKI operations reach the server: 0 means the enrolment stopped before sending
        // its request, 1 that the server's answer to it ended the enrolment.
        std::size_t pkiOperations;
    };
    // The same wrong fingerprint gives 22002 when the CA answers directly and 22003 when an RA
    // stands under it. With Retries at 0 the first pending reply is final: one operation, no poll,
    // and the pending error itself in the chain.
    const std::vector<Case> cases{
        {"CA certificate of another fingerprint", {.mode = AuthorityMode::CA}, {{"CAFingerprint", Value(wrongFingerprint)}}, profiles::kSCEPErrorDomain, 22002, 0},
        {"RA under a CA of another fingerprint", {}, {{"CAFingerprint", Value(wrongFingerprint)}}, profiles::kSCEPErrorDomain, 22003, 0},
        {"an HTML page for the CA certificates", {.caCertContentTypeOverride = "text/html"}, {}, profiles::kSCEPErrorDomain, 22004, 0},
        {"a 512-bit key", {}, {{"Keysize", Value::int64(512)}}, profiles::kSCEPErrorDomain, 22001, 0},
        {"more retries than allowed", {}, {{"Retries", Value::int64(31)}}, profiles::kSCEPErrorDomain, 22001, 0},
        {"the authority refuses", {.refuse = true}, {}, profiles::kSCEPErrorDomain, 22013, 1},
        {"still pending with no retries left", {.pendingReplies = 1}, {{"Retries", Value::int64(0)}}, security::scep::kPendingErrorDomain, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = ScepServer::start(c.options).value();
        const Value got = enrol(*server, c.overrides);
        EXPECT_TRUE(chainHas(got, c.domain, c.code)) << json(got);
        EXPECT_EQ(server->pkiOperations().size(), c.pkiOperations);
        // A failed enrolment leaves no stub, which also lets the next case reuse the identifier.
        EXPECT_FALSE(installedStub("com.example.scep"));
    }
    // Checked once after the loop, so it covers all the cases together.
    EXPECT_TRUE(identities().empty());
    EXPECT_EQ(logCount("Sleeping before polling SCEP server again."), 0u);

    // Nobody listening: a transport error, carried as the cause.
    std::string closed;
    {
        // The server lives only inside this block; after it, the URL is well formed but has no
        // listener.
        auto gone = ScepServer::start({}).value();
        closed = gone->url();
    }
    const Value got = installProfile("com.example.scep", {scepPayload(closed)});
    EXPECT_TRUE(chainHas(got, profiles::kSCEPErrorDomain, 22005)) << json(got);
    // chainHas only tells that 22005 is present. This walk stops at that error to check that it
    // carries a further cause beneath it.
    auto error = errorOf(profiles::kInstallProfileData, got);
    while (error && error->code() != 22005) error = error->underlying();
    ASSERT_TRUE(error && error->underlying());
}

}  // namespace
}  // namespace tavrind::testing
