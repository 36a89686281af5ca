/*
 * Checks bag verification and Cache-Control parsing directly, then the whole fetch through a local
 * HTTPS server. SignedBag and Signer build a valid signed body in which one part at a time can be
 * replaced, so a refusal can be pinned to one check. The fixture makes the same test root sign
 * both the server's certificate and the bags, and writes it where the device's anchors are read.
 * Its tests load through the static functions and run the main queue themselves, because callbacks
 * arrive there. The configuration table outlives a test, so the fixture empties it at the end.
 */
#include "daemons/zepd/config/ZEPConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/zepd/config/ConfigurationBag.h"
#include "daemons/zepd/config/ZEPEnvironment.h"
#include "daemons/zepd/daemon/SharedHelpers.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/push/PushProtocol.h"
#include "platform/testkit/tls/TestCertificateAuthority.h"
#include "tests/peers/http/TestServer.h"

namespace zepd {
namespace {

using common::Value;
using platform::security::KeyType;
using platform::testkit::TestCertificateAuthority;

// A bag signed by a leaf of `authority` for the hosts of issueServer().
struct SignedBag {
    // The defaults make a bag that loads even for a load-balanced environment, since the host
    // count is not 0.
    Value bag = Value(common::Dictionary{{"ZEPNCourierHostname", Value("courier.push.example")},
                                         {"ZEPNCourierHostcount", Value(50)}});
    // These bytes are signed like a normal bag, so a malformed one passes the signature check and
    // fails only at parsing.
    std::optional<common::Bytes> bagBytes{};  // instead of `bag`
    std::optional<common::Bytes> signature{};  // instead of the right one
    std::optional<Value> certs{};              // instead of the leaf's
};

// A test root and the RSA leaf that signs bags, named for the hosts of issueServer().
struct Signer {
    // Must stay declared before `leaf`, whose initializer uses it; members are initialized in
    // declaration order.
    TestCertificateAuthority authority{"Push Test Root", KeyType::Rsa};
    platform::security::TlsIdentity leaf = authority.issueServer("bag signer", KeyType::Rsa);
};

// Builds the outer property list with the bag as raw data. The signature covers exactly those
// embedded bytes, so the bag is serialized once and used for both.
common::Bytes body(const Signer& signer, const SignedBag& spec) {
    const common::Bytes bag = spec.bagBytes ? *spec.bagBytes : *common::plist::writeXml(spec.bag);
    const common::Bytes signature =
        spec.signature ? *spec.signature : *signer.leaf.key.sign(platform::security::DigestAlgorithm::Sha1, bag);
    const Value certs = spec.certs ? *spec.certs : Value(common::Array{Value(signer.leaf.certificate.toDer())});
    return *common::plist::writeXml(Value(common::Dictionary{{"bag", Value(bag)}, {"signature", Value(signature)}, {"certs", certs}}));
}

// Most refusals share code 2, so the description is what shows which check refused the body.
// `body` is a function because the signer exists only once the test runs.
struct BagCase {
    const char* name;
    std::function<common::Bytes(const Signer&)> body;
    std::int64_t code;
    const char* description;
};

// GoogleTest registers the parameterized cases under "Bags/ConfigurationBagTest", so the plain
// tests of the same suite name do not use this fixture.
class ConfigurationBagTest : public ::testing::TestWithParam<BagCase> {};

TEST(ConfigurationBagTest, AVerifiedBagGivesItsDictionary) {
    Signer signer;
    // The host has to be one the leaf was issued for; otherwise the trust check would refuse this
    // bag too.
    auto plist = ZEPVerifiedConfigurationBag(body(signer, {}), "localhost", {signer.authority.root()});
    ASSERT_TRUE(plist) << plist.error().description();
    EXPECT_EQ(plist->at("ZEPNCourierHostname"), Value("courier.push.example"));
}

TEST_P(ConfigurationBagTest, RefusesWhatTheServiceDoesNotSign) {
    const BagCase& c = GetParam();
    Signer signer;
    auto plist = ZEPVerifiedConfigurationBag(c.body(signer), "localhost", {signer.authority.root()});
    ASSERT_FALSE(plist) << c.name;
    EXPECT_EQ(plist.error().domain(), platform::push::kErrorDomain);
    EXPECT_EQ(plist.error().code(), c.code) << c.name;
    EXPECT_EQ(plist.error().localizedDescription(), c.description) << c.name;
}

// Writes an outer list without a valid signature, for cases refused before any signature is
// verified.
common::Bytes plistOf(Value v) { return *common::plist::writeXml(v); }

// The cases follow the path of a body through verification: outer list, required entries,
// certificates, trust, signature, then the bag's own content. Code 1 is expected only where no
// trust object can be made from the certificates; the others expect 2.
INSTANTIATE_TEST_SUITE_P(
    Bags, ConfigurationBagTest,
    ::testing::Values(
        BagCase{"not a property list", [](auto&) { return common::Bytes{'x', 'y'}; }, 2,
                "failed to initialize configuration from data"},
        BagCase{"no dictionary", [](auto&) { return plistOf(Value(common::Array{})); }, 2,
                "failed to initialize configuration from data"},
        BagCase{"no bag", [](auto&) { return plistOf(Value(common::Dictionary{{"bag", Value("text")}})); }, 2,
                "missing or invalid bag data for configuration bag"},
        BagCase{"no signature",
                [](auto&) { return plistOf(Value(common::Dictionary{{"bag", Value(common::Bytes{1})}})); }, 2,
                "missing or invalid signature for configuration bag"},
        BagCase{"no certificates",
                [](auto&) {
                    // Both one-byte entries are meaningless, yet the missing certificates are what
                    // gets reported, so presence is checked before the signature is verified.
                    return plistOf(Value(common::Dictionary{{"bag", Value(common::Bytes{1})}, {"signature", Value(common::Bytes{1})}}));
                },
                2, "missing or invalid certs for configuration bag"},
        BagCase{"a certificate that does not decode",
                [](auto& a) { return body(a, {.certs = Value(common::Array{Value(common::Bytes{1, 2, 3})})}); }, 1,
                "failed to create trust object from certificates"},
        BagCase{"an empty chain", [](auto& a) { return body(a, {.certs = Value(common::Array{})}); }, 1,
                "failed to create trust object from certificates"},
        BagCase{"a chain to another root",
                [](auto& a) {
                    // The stranger has the same name and hosts but another root. The signature
                    // does not match its key either, so the expected text also shows that trust is
                    // evaluated before the signature.
                    TestCertificateAuthority other("Other Root", KeyType::Rsa);
                    auto stranger = other.issueServer("bag signer", KeyType::Rsa);
                    return body(a, {.certs = Value(common::Array{Value(stranger.certificate.toDer())})});
                },
                2, "trust result is not valid"},
        BagCase{"a signature over other bytes",
                [](auto& a) { return body(a, {.signature = common::Bytes(256, 7)}); }, 2,
                "failed to validate signature for configuration bag"},
        BagCase{"a bag that does not parse", [](auto& a) { return body(a, {.bagBytes = common::Bytes{'<', 'x'}}); }, 2,
                "failed to parse configuration data"},
        BagCase{"a bag that is no dictionary", [](auto& a) { return body(a, {.bag = Value(common::Array{Value(1)})}); }, 2,
                "base type of configuration is not a dictionary"}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a case name, so "no bag"
        // becomes "no_bag". The results must stay distinct from each other.
        std::string name = info.param.name;
        // The cast matters because std::isalnum is undefined for negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ConfigurationBagTest, ASignerNotNamedForTheConfigurationHostIsNotTrusted) {
    Signer signer;
    // Root, signature and content are all right here; only the host differs from the names in the
    // leaf.
    auto plist = ZEPVerifiedConfigurationBag(body(signer, {}), "init.push.example", {signer.authority.root()});
    ASSERT_FALSE(plist);
    EXPECT_EQ(plist.error().localizedDescription(), "trust result is not valid");
}

TEST(ConfigurationValidityTest, CacheControlGivesTheSecondsABagStaysValid) {
    // A bare number counts as seconds, and blanks and empty parts are skipped. With several
    // max-age parts a later non-zero one wins, so 5 then 9 gives 9, but 5 then 0 stays 5. No
    // header, or one without a number, gives 0.
    const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
        {"3600", 3600},           {"public, max-age=600", 600}, {"max-age=0", 0},     {std::nullopt, 0},
        {"no-cache", 0},          {" max-age=5 , max-age=0", 5}, {"max-age=5,max-age=9", 9}, {"0", 0},
        {"private,,max-age=12", 12},
    };
    for (const auto& [header, seconds] : cases) EXPECT_EQ(ZEPConfigurationValidity(header), seconds) << header.value_or("(none)");
}

// An in-memory preference source. Writes through the interface are ignored; a test fills `values`
// directly.
class NoPreferences final : public PreferenceSource {
public:
    std::optional<Value> value(std::string_view key) const override {
        auto it = values.find(std::string(key));
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    void setValue(std::string_view, std::optional<Value>) override {}
    void synchronize() override {}
    std::map<std::string, Value> values;
};

// A device, the configuration server over HTTPS on loopback, and the environments pointing at
// it; the bag's signer and the server chain to the root the device trusts.
class ZEPConfigurationTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        // Issued by the signer's authority, so one anchor covers both the TLS connection and the
        // bag.
        server_ = peers::http::TestServer::start({.identity = signer_.authority.issueServer()}).value();
        // The root must be in place before the first load, because the fetch takes the anchors for
        // its session and for the bag check from the device.
        const auto anchors = common::fs::hostPath(kZEPConfigurationAnchorsPath);
        std::filesystem::create_directories(anchors.parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(anchors, signer_.authority.root().toPem(), 0644));
    }
    // Entries are keyed by environment name and would otherwise answer the next test without a
    // fetch. The loop needs `environments_`, so a test on this fixture has to call environment()
    // at least once.
    void TearDown() override {
        for (const auto& environment : environments_->environments())
            ZEPConfiguration::invalidateConfigurationForEnvironment(*environment);
        server_.reset();
        InProcessDeviceTest::TearDown();
    }
    // The environments with every configuration URL on the test server; with a debug host for
    // development (internal builds only), which is then not load-balanced.
    const ZEPEnvironment& environment(std::string_view name, bool debugHost = false) {
        // The preference stays set for the rest of the test, including later calls without a debug
        // host.
        if (debugHost) system_.values.emplace("ZEPDebugSandboxHost", Value("courier.test"));
        // The old query is there to show that the fetch replaces it.
        const std::string url = server_->url("/bag?old=query");
        // Each call builds a new table and destroys the previous one, so references returned by
        // earlier calls must not be used afterwards. Loaded configurations are unaffected, as they
        // live in a table of their own.
        environments_ = std::make_unique<ZEPEnvironmentTable>(preferences_, system_, [debugHost] { return debugHost; },
                                                              EnvironmentEndpoints{url, url, url, "p", "s", "q"});
        return *environments_->environmentForName(name);
    }
    // The default header is the bare number form, which makes the bag valid for 3600 seconds.
    void serve(SignedBag bag, std::string cacheControl = "3600") {
        server_->route("/bag", peers::http::Reply{.headers = {{"Cache-Control", cacheControl}}, .body = body(signer_, bag)});
    }
    struct Outcome {
        std::shared_ptr<ZEPConfiguration> configuration;
        std::optional<common::Error> error;
    };
    // Loads and runs the main queue until the callback came.
    Outcome load(const ZEPEnvironment& environment) {
        std::optional<Outcome> outcome;
        ZEPConfiguration::loadConfigurationForEnvironment(environment, [&](auto configuration, auto error) {
            outcome = Outcome{std::move(configuration), std::move(error)};
        });
        runUntil([&] { return outcome.has_value(); });
        // If no callback came in time, a timeout error is returned, so the test fails at its own
        // assertions instead of hanging.
        return outcome.value_or(Outcome{nullptr, common::Error(common::PlatformError::Timeout, "no callback")});
    }
    // Runs the main loop in slices of 50 ms, at most 200 of them, so about 10 seconds in all.
    // Sleeping would not do, since the awaited callbacks need the main queue to run.
    void runUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 200 && !done(); ++i) platform::RunLoop::main().runFor(std::chrono::milliseconds(50));
    }

    Signer signer_;
    std::unique_ptr<peers::http::TestServer> server_;
    NoPreferences preferences_, system_;
    std::unique_ptr<ZEPEnvironmentTable> environments_;
};

TEST_F(ZEPConfigurationTest, CallersWaitingTogetherShareOneFetchAndTheBagIsKeptUntilItExpires) {
    serve({});
    const ZEPEnvironment& production = environment(ZEPEnvironmentProduction);
    std::vector<int> order;
    std::vector<std::shared_ptr<ZEPConfiguration>> answers;
    // Both loads are made before the main queue runs again, so the second one finds the first
    // one's entry still loading.
    for (int i : {1, 2})
        ZEPConfiguration::loadConfigurationForEnvironment(production, [&, i](auto configuration, auto error) {
            EXPECT_FALSE(error) << error->description();
            order.push_back(i);
            answers.push_back(configuration);
        });
    runUntil([&] { return order.size() == 2; });
    ASSERT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_NE(answers[0], nullptr);
    EXPECT_EQ(answers[0], answers[1]);
    // Two callers but one request: the second joined the fetch already under way.
    EXPECT_EQ(server_->requests().size(), 1u);

    const auto request = server_->requests().front();
    EXPECT_EQ(request.target, "/bag?v=1");
    const auto agent = request.header("User-Agent");
    ASSERT_TRUE(agent);
    EXPECT_EQ(*agent, *device_->property("ProductType")->string() + "/" + *device_->property("ProductVersion")->string() +
                          " (" + *device_->property("BuildVersion")->string() + ")");
    // The header is expected exactly when the device counts as an internal build, so the test
    // holds on both kinds.
    EXPECT_EQ(request.header("x-internal").has_value(), ZEPDeviceIsInternalBuild());

    const auto& configuration = answers[0];
    EXPECT_EQ(configuration->hostname(), "courier.push.example");
    EXPECT_EQ(configuration->serverCount(), 50u);
    // The optional itself is tested: it is empty because the bag has no such key. A stored false
    // would make this fail.
    EXPECT_FALSE(configuration->nagleEnabled());
    EXPECT_EQ(configuration->expiry()->seconds - configuration->fetchDate()->seconds, 3600);
    // The lookup gives the same object that the callbacks received, not a copy.
    EXPECT_EQ(ZEPConfiguration::configurationForEnvironment(production), configuration);

    // A caller after the end is answered from the table without a new fetch; an expired bag is
    // flushed by the next lookup.
    EXPECT_EQ(load(production).configuration, configuration);
    // Still one request, so the load above was answered from the table.
    EXPECT_EQ(server_->requests().size(), 1u);
    // One second before the fetch lies in the past, so the bag expires without moving the clock.
    configuration->setExpiry(common::Date{configuration->fetchDate()->seconds - 1});
    EXPECT_EQ(ZEPConfiguration::configurationForEnvironment(production), nullptr);
}

TEST_F(ZEPConfigurationTest, ABagValidForNoTimeServesItsCallersAndIsFlushedByTheNextLookup) {
    // With max-age=0 the expiry equals the fetch date, and the lookup treats an expiry that has
    // been reached as expired.
    serve({}, "max-age=0");
    const ZEPEnvironment& production = environment(ZEPEnvironmentProduction);
    auto outcome = load(production);
    // The callback holds its own reference, so it gets a usable configuration although the entry
    // is already due for flushing.
    ASSERT_NE(outcome.configuration, nullptr);
    EXPECT_EQ(ZEPConfiguration::configurationForEnvironment(production), nullptr);
}

TEST_F(ZEPConfigurationTest, ALoadBalancedEnvironmentNeedsAHostCountAndAFailureFetchesAgainNextTime) {
    // The host count is left out altogether, which the loader treats like a count of 0.
    const Value noCount(common::Dictionary{{"ZEPNCourierHostname", Value("h")}});
    serve({.bag = noCount});
    const ZEPEnvironment& production = environment(ZEPEnvironmentProduction);
    auto failed = load(production);
    EXPECT_EQ(failed.configuration, nullptr);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->localizedDescription(), "Environment is loadBalanced but got serverCount of 0");
    // The failed entry leaves the table before the callbacks are posted, so it is already gone by
    // the time one has run.
    EXPECT_EQ(ZEPConfiguration::configurationForEnvironment(production), nullptr);
    EXPECT_FALSE(load(production).configuration);
    // The second load sent its own request: a failure is not remembered for later callers.
    EXPECT_EQ(server_->requests().size(), 2u);

    // A debug host is not load-balanced: the same bag loads, with no servers counted.
    const ZEPEnvironment& development = environment(ZEPEnvironmentDevelopment, true);
    // Confirms the premise first; if the environment were load-balanced, the load below would fail
    // for the missing count.
    ASSERT_FALSE(development.isLoadBalanced());
    auto loaded = load(development);
    ASSERT_NE(loaded.configuration, nullptr);
    // The absent key reads as 0 here, because only load-balanced environments insist on a count.
    EXPECT_EQ(loaded.configuration->serverCount(), 0u);
}

TEST_F(ZEPConfigurationTest, AnAnswerWithoutABodyOrFromAnUntrustedServerFails) {
    // The status is a success, so the refusal comes from the empty body alone.
    server_->route("/bag", peers::http::Reply{.status = 200});
    auto empty = load(environment(ZEPEnvironmentProduction));
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->code(), 2);
    EXPECT_EQ(empty.error->localizedDescription(), "unexpected end of http response");

    // An answer that is not HTTP at all fails the same way, with its own words.
    server_->route("/bag", peers::http::Reply{.status = 1000, .body = peers::http::bytes("not a bag")});
    // The same environment can be loaded again at once, since the failure before it removed its
    // entry.
    auto garbled = load(environment(ZEPEnvironmentProduction));
    ASSERT_TRUE(garbled.error);
    EXPECT_EQ(garbled.error->code(), 2);
    EXPECT_EQ(garbled.error->localizedDescription(), "the response is not an http response") << garbled.error->description();

    // The device trusts another root now: neither the server nor the bag is believed.
    TestCertificateAuthority other("Other Root", KeyType::Rsa);
    // Replacing the file is enough for the next fetch, because the anchors are asked for anew each
    // time.
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(kZEPConfigurationAnchorsPath), other.root().toPem(), 0644));
    serve({});
    auto untrusted = load(environment(ZEPEnvironmentProduction));
    ASSERT_TRUE(untrusted.error);
    // The connection already fails at the server's certificate, so the bag is not examined, and
    // the URL error reaches the callback unwrapped.
    EXPECT_TRUE(platform::url::isURLError(*untrusted.error, platform::url::URLError::ServerCertificateUntrusted))
        << untrusted.error->description();
}

// Nothing of a fetch is kept by URL loading: a bag served fresh for an hour, with validators and
// a cookie, is fetched again in full once the daemon flushed it, and the second request carries
// no cookie and asks for nothing conditionally.
TEST_F(ZEPConfigurationTest, FetchesAreNeverAnsweredFromACacheAndCarryNoCookies) {
    // Each validator and the cookie has a counterpart among the request headers checked at the
    // end: ETag with If-None-Match, Last-Modified with If-Modified-Since, Set-Cookie with Cookie.
    server_->route("/bag", peers::http::Reply{.headers = {{"Cache-Control", "max-age=3600"},
                                                          {"ETag", "\"bag-1\""},
                                                          {"Last-Modified", "Mon, 28 Dec 2026 00:00:00 GMT"},
                                                          {"Set-Cookie", "session=abc; Path=/"}},
                                              .body = body(signer_, {})});
    const ZEPEnvironment& production = environment(ZEPEnvironmentProduction);
    ASSERT_NE(load(production).configuration, nullptr);
    // Without this the second load would be answered from the table, as the bag is valid for an
    // hour, and nothing would be learned about URL loading.
    ZEPConfiguration::invalidateConfigurationForEnvironment(production);
    ASSERT_NE(load(production).configuration, nullptr);
    const auto requests = server_->requests();
    // Two requests at the server show that the second load was not answered from a local cache.
    ASSERT_EQ(requests.size(), 2u);
    for (const char* header : {"Cookie", "If-None-Match", "If-Modified-Since"}) EXPECT_FALSE(requests[1].header(header)) << header;
}

}  // namespace
}  // namespace zepd
