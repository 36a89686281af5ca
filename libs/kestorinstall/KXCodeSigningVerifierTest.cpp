// The code-signing verifier over the platform's validation library, with bundles signed by
// per-run authorities, and the ridar-app stub checks against the build's reference stubs.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "libs/codefixtures/AppBundles.h"
#include "libs/codefixtures/ExecutableImages.h"
#include "libs/codefixtures/Signatures.h"
#include "libs/kestorinstall/KXBundleTestSupport.h"
#include "libs/kestorinstall/KXCodeSigningVerifier.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXSignatureAgnosticHasher.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace kestor {
namespace {

namespace cs = platform::codesigning;
using platform::testkit::SigningAuthority;

class KXCodeSigningVerifierTest : public testing::KXBundleFixture {
public:
    void SetUp() override {
        KXBundleFixture::SetUp();
        authorities_.installAnchors();
    }
    // "<parent>/<name>" made from `spec` (device paths).
    std::string makeApp(const std::string& parent, common::Dictionary spec) {
        auto made = codefixtures::makeAppBundle(host(parent).string(), spec);
        EXPECT_TRUE(made) << made.error().description();
        return parent + "/" + std::string(spec.find(std::string_view("Name"))->second.stringOr(""));
    }
    cs::SigningRequest request(std::optional<SigningAuthority> authority, std::string identifier = "com.example.app",
                               common::Dictionary entitlements = {}, std::vector<std::string> organizations = {"Example Corp"}) {
        cs::SigningRequest r{std::move(identifier), std::move(entitlements), std::nullopt, std::nullopt};
        if (authority) r.identity = authorities_.signer(*authority, "Example Signer", organizations);
        return r;
    }
    void sign(const std::string& bundle, const cs::SigningRequest& r, bool seal = true) {
        auto signedOK = cs::signBundle(host(bundle).string(), r, seal);
        ASSERT_TRUE(signedOK) << signedOK.error().description();
    }
    std::shared_ptr<KXExecutableBundle> open(const std::string& path) {
        auto bundle = KXBundle::initWithBundleURL<KXExecutableBundle>(path);
        EXPECT_TRUE(bundle) << bundle.error().description();
        return bundle ? *bundle : nullptr;
    }
    static std::optional<std::int64_t> ttrNumber(const common::Error& e) {
        const auto it = e.details().find(kKXLibTTRErrorNumberKey);
        return it == e.details().end() ? std::nullopt : it->second.asInt64();
    }
    static common::Dictionary appSpec(std::string name = "App.app") {
        return {{"Name", std::move(name)}, {"Identifier", "com.example.app"}, {"Executable", "App"},
                {"Resources", common::Value(common::Dictionary{{"Assets/picture.png", "picture"}})},
                {"Localizations", common::Value(common::Array{"en", "fr"})}};
    }

    platform::testkit::CodeSigningAuthorities authorities_;
};

TEST_F(KXCodeSigningVerifierTest, SignaturesAndWhatTheyYield) {
    struct Case {
        const char* name;
        std::optional<SigningAuthority> authority;
        bool allowAdHoc, validateResources;
        std::function<void(const std::string& bundle)> change;
        std::optional<std::uint32_t> status;  // none: accepted
    };
    const auto nothing = [](const std::string&) {};
    const Case cases[] = {
        {"developer", SigningAuthority::Developer, false, true, nothing, std::nullopt},
        {"platform", SigningAuthority::Platform, false, true, nothing, std::nullopt},
        {"ad hoc refused", std::nullopt, false, false, nothing, cs::kTTRErrorAdHocNotAllowed},
        {"ad hoc allowed", std::nullopt, true, false, nothing, std::nullopt},
        {"code changed", SigningAuthority::Developer, false, false,
         [&](const std::string& b) { ASSERT_TRUE(codefixtures::tamper(host(b).string(), codefixtures::Tamper::Code)); }, cs::kTTRErrorCodeModified},
        {"resource edited", SigningAuthority::Developer, false, true,
         [&](const std::string& b) { ASSERT_TRUE(codefixtures::tamper(host(b).string(), codefixtures::Tamper::Resource, "Assets/picture.png")); },
         cs::kTTRErrorResourcesModified},
        {"resource edited, signature only", SigningAuthority::Developer, false, false,
         [&](const std::string& b) { ASSERT_TRUE(codefixtures::tamper(host(b).string(), codefixtures::Tamper::Resource, "Assets/picture.png")); },
         std::nullopt},
        {"unsealed file", SigningAuthority::Developer, false, true,
         [&](const std::string& b) { ASSERT_TRUE(codefixtures::tamper(host(b).string(), codefixtures::Tamper::Unsealed, "extra.dat")); },
         cs::kTTRErrorResourcesNotSealed},
        {"other root", SigningAuthority::Untrusted, false, false, nothing, cs::kTTRErrorUntrustedChain},
    };
    const common::Dictionary entitlements{{"application-identifier", "ABC.com.example.app"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(host("/private/var/mobile/Staging/App.app"));
        const std::string path = makeApp("/private/var/mobile/Staging", appSpec());
        sign(path, request(c.authority, "com.example.app", entitlements));
        c.change(path);
        auto verifier = KXCodeSigningVerifier::codeSigningVerifierForBundle(open(path));
        verifier->setAllowAdhocSigning(c.allowAdHoc);
        verifier->setValidateResources(c.validateResources);
        auto verified = verifier->performValidationWithError();
        if (c.status) {
            ASSERT_FALSE(verified);
            EXPECT_EQ(verified.error().code(), 13);
            EXPECT_EQ(ttrNumber(verified.error()), static_cast<std::int32_t>(*c.status));
            EXPECT_EQ(*verified.error().details().find(kKXLegacyErrorStringKey)->second.string(), "ApplicationVerificationFailed");
            EXPECT_NE(verified.error().localizedDescription().find("Failed to verify code signature of " + path + " : 0x"), std::string::npos)
                << verified.error().localizedDescription();
            EXPECT_FALSE(verifier->signingInfo());
            continue;
        }
        ASSERT_TRUE(verified) << verified.error().description();
        const KXCodeSigningInfo& info = *verifier->signingInfo();
        EXPECT_EQ(info.codeInfoIdentifier(), "com.example.app");
        EXPECT_EQ(info.entitlements(), entitlements);
        EXPECT_EQ(info.isAdHocSigned(), !c.authority);
        EXPECT_EQ(info.signerIdentity(), c.authority ? std::optional<std::string>("Example Signer") : std::nullopt);
        EXPECT_EQ(info.signerOrganization(), c.authority ? std::optional<std::string>("Example Corp") : std::nullopt);
    }
}

TEST_F(KXCodeSigningVerifierTest, TrustCachePresenceAllowsAdHocAndChecksTheCache) {
    const std::string cached = makeApp("/Applications", appSpec("Cached.app"));
    const std::string other = makeApp("/Applications", appSpec("Other.app"));
    sign(cached, request(std::nullopt)), sign(other, request(std::nullopt, "com.example.app", {{"x", true}}));
    auto cdhash = codefixtures::cdhashOf(host(cached).string());
    ASSERT_TRUE(cdhash);
    ASSERT_TRUE(codefixtures::addToTrustCache(host(std::string(cs::kStaticTrustCachePath)).string(), {*cdhash}));

    auto verifier = KXCodeSigningVerifier::codeSigningVerifierForBundle(open(cached));
    verifier->setVerifyTrustCachePresence(true);
    ASSERT_TRUE(verifier->performValidationWithError());
    EXPECT_TRUE(verifier->allowAdhocSigning());
    EXPECT_TRUE(verifier->signingInfo()->isAdHocSigned());

    auto missing = KXCodeSigningVerifier::codeSigningVerifierForBundle(open(other));
    missing->setVerifyTrustCachePresence(true);
    auto refused = missing->performValidationWithError();
    ASSERT_FALSE(refused);
    EXPECT_EQ(ttrNumber(refused.error()), static_cast<std::int32_t>(cs::kTTRErrorNotInTrustCache));
}

TEST_F(KXCodeSigningVerifierTest, DetachedSignaturesOfRemovableSystemApps) {
    const std::string path = makeApp("/Applications", appSpec());
    sign(path, request(std::nullopt), /*seal=*/false);
    const auto detachedBy = [&](SigningAuthority authority) {
        auto blob = cs::detachedSignature(host(path).string(), request(authority));
        EXPECT_TRUE(blob);
        return *blob;
    };
    const auto verify = [&] {
        auto verifier = KXCodeSigningVerifier::codeSigningVerifierForBundle(open(path));
        verifier->setAllowAdhocSigning(true);
        verifier->setValidateResources(true);
        verifier->setValidateUsingDetachedSignature(true);
        return verifier->performValidationWithError();
    };
    const std::string signatures = "/System/Library/AppSignatures/com.example.app";

    auto absent = verify();
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code(), 129);
    EXPECT_EQ(absent.error().localizedDescription(),
              "Could not load detached signature data for com.example.app from /System/Library/AppSignatures/com.example.app");

    writeFile(signatures, "");
    ASSERT_TRUE(common::fs::writeFileAtomically(host(signatures), detachedBy(SigningAuthority::Platform), 0644));
    EXPECT_TRUE(verify());
    ASSERT_TRUE(codefixtures::tamper(host(path).string(), codefixtures::Tamper::Resource, "Assets/picture.png"));
    auto edited = verify();
    ASSERT_FALSE(edited);
    EXPECT_EQ(ttrNumber(edited.error()), static_cast<std::int32_t>(cs::kTTRErrorResourcesModified));

    ASSERT_TRUE(common::fs::writeFileAtomically(host(signatures), detachedBy(SigningAuthority::Developer), 0644));
    auto developer = verify();
    ASSERT_FALSE(developer);
    EXPECT_EQ(ttrNumber(developer.error()), static_cast<std::int32_t>(cs::kTTRErrorNotSoftwareSigning));
}

TEST_F(KXCodeSigningVerifierTest, TheSignersOrganizationIsTheFirstOfItsCertificate) {
    const std::string path = makeApp("/private/var/mobile/Staging", appSpec());
    sign(path, request(SigningAuthority::Developer, "com.example.app", {}, {"First Org", "Second Org"}));
    common::log::Capture capture;
    auto verifier = KXCodeSigningVerifier::codeSigningVerifierForBundle(open(path));
    ASSERT_TRUE(verifier->performValidationWithError());
    EXPECT_EQ(verifier->signingInfo()->signerOrganization(), "First Org");
    EXPECT_TRUE(capture.contains("Multiple signer organizations found for")) << capture.dump();

    sign(path, request(SigningAuthority::Developer, "com.example.app", {}, {}));
    auto none = verifier->performValidationWithError();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code(), 13);
    EXPECT_EQ(ttrNumber(none.error()), static_cast<std::int32_t>(cs::kTTRErrorGeneral));
    EXPECT_NE(none.error().localizedDescription().find("Could not extract signer organizations for"), std::string::npos);
    EXPECT_EQ(verifier->signingInfo()->signerOrganization(), "First Org") << "a failure keeps the earlier record";
}

TEST(KXCodeSigningVerifierStrings, StatusTexts) {
    EXPECT_EQ(KXCodeSigningVerifier::errorStringForTTRError(0xE8008001), cs::TTRCopyErrorStringForErrorCode(0xE8008001));
    EXPECT_EQ(KXCodeSigningVerifier::errorStringForTTRError(0x0000C002), "POSIX error 2 (No such file or directory)");
    EXPECT_EQ(KXCodeSigningVerifier::errorStringForTTRError(0x12345678), "Unknown error: 0x12345678");
}

class KXWristelStubTest : public KXCodeSigningVerifierTest {
public:
    // A generation-2 ridar app whose executable is the reference stub; `stub` names what goes in
    // "_WristelStub/WK" (none: nothing).
    std::shared_ptr<KXExecutableBundle> ridarApp(std::optional<std::string> stub = std::nullopt) {
        std::filesystem::remove_all(host("/private/var/mobile/Staging/Ridar.app"));
        common::Dictionary spec{{"Name", "Ridar.app"}, {"Identifier", "com.example.ridar"}, {"Executable", "Ridar"},
                                {"ExecutableSource", WRIST_WRISTEL_STUB_V2}};
        if (stub) spec.insert_or_assign("WristelStub", *stub);
        const std::string path = makeApp("/private/var/mobile/Staging", spec);
        sign(path, request(SigningAuthority::Developer, "com.example.ridar"));
        return open(path);
    }
    void signStub(const std::shared_ptr<KXExecutableBundle>& app, std::optional<SigningAuthority> authority, const std::string& identifier) {
        auto signedStub = cs::signExecutable(host(app->bundleURL() + "/_WristelStub/WK").string(), request(authority, identifier));
        ASSERT_TRUE(signedStub) << signedStub.error().description();
    }
    static std::string message(const common::Result<void>& r) { return r ? "" : r.error().localizedDescription(); }
};

TEST_F(KXWristelStubTest, TheReferenceStubReSignedIsAcceptedAndNothingElse) {
    // Against the build's trusted digest: the stub re-signed passes; the other generation's fails.
    auto app = ridarApp();
    EXPECT_TRUE(KXCodeSigningVerifier::validateWristelV2StubExecutableBundle(*app)) << message(KXCodeSigningVerifier::validateWristelV2StubExecutableBundle(*app));
    auto other = KXCodeSigningVerifier::validateWristelV1StubExecutableBundle(*app);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().code(), 72);
    EXPECT_EQ(*other.error().details().find(kKXLegacyErrorStringKey)->second.string(), "InvalidStubExecutable");
    EXPECT_NE(message(other).find("did not match stub hash for cputype"), std::string::npos) << message(other);

    ASSERT_TRUE(codefixtures::tamper(host(app->executableURL()).string(), codefixtures::Tamper::Code));
    EXPECT_NE(message(KXCodeSigningVerifier::validateWristelV2StubExecutableBundle(*app)).find("did not match stub hash"), std::string::npos);
}

TEST_F(KXWristelStubTest, TheShippedStubMustBeThePlatformsWithItsSection) {
    struct Case {
        const char* name;
        std::string stubSource;
        std::optional<SigningAuthority> authority;
        std::string identifier;
        std::int64_t code;
        std::string text;
    };
    const std::string plain = host("/tmp/plain-elf").string();
    std::filesystem::create_directories(host("/tmp"));
    ASSERT_TRUE(common::fs::writeFileAtomically(plain, codefixtures::hostElfImage(), 0755));
    const Case cases[] = {
        {"the reference stub, platform-signed", WRIST_WRISTEL_STUB_V2, SigningAuthority::Platform, "com.tamsor.WK", 0, ""},
        {"another identifier", WRIST_WRISTEL_STUB_V2, SigningAuthority::Platform, "com.example.WK", 72, "had unexpected signing identifier 'com.example.WK'"},
        {"developer-signed", WRIST_WRISTEL_STUB_V2, SigningAuthority::Developer, "com.tamsor.WK", 13, "Failed to verify code signature"},
        {"no __wristel section", plain, SigningAuthority::Platform, "com.tamsor.WK", 72, "does not have required section __wristel"},
        {"the other generation's stub", WRIST_WRISTEL_STUB_V1, SigningAuthority::Platform, "com.tamsor.WK", 72, "did not match stub hash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = ridarApp(c.stubSource);
        signStub(app, c.authority, c.identifier);
        auto result = KXCodeSigningVerifier::validateWristelV2StubExecutableBundle(*app);
        if (!c.code) {
            EXPECT_TRUE(result) << message(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), c.code);
        EXPECT_NE(message(result).find(c.text), std::string::npos) << message(result);
    }
}

TEST_F(KXWristelStubTest, EverySliceMustBeChecked) {
    const std::string path = makeApp("/private/var/mobile/Staging", {{"Name", "Fat.app"}, {"Identifier", "com.example.fat"}, {"Executable", "Fat"}});
    const common::Bytes fat = codefixtures::fatFile({codefixtures::machOSlice({}), codefixtures::machOSlice({.cpusubtype = 13})});
    ASSERT_TRUE(common::fs::writeFileAtomically(host(path + "/Fat"), fat, 0755));
    auto app = open(path);
    KXSignatureAgnosticHasher hasher(app->executableURL(), std::nullopt);
    ASSERT_TRUE(hasher.performHashWithError());
    ASSERT_EQ(hasher.hashes().size(), 2u);

    KXCodeSigningVerifier::TrustedHashes one{*hasher.hashes().begin()};
    auto partial = KXCodeSigningVerifier::_validateBundleExecutable(*app, std::nullopt, one, std::nullopt, std::nullopt);
    ASSERT_FALSE(partial);
    EXPECT_NE(message(partial).find("Did not validate all slice hashes on executable"), std::string::npos) << message(partial);

    KXCodeSigningVerifier::TrustedHashes more = hasher.hashes();
    more.emplace(KXSignatureAgnosticHasher::packedNumberForCPUType(7, 3), common::Bytes(20, 0));
    EXPECT_TRUE(KXCodeSigningVerifier::_validateBundleExecutable(*app, std::nullopt, more, std::nullopt, std::nullopt));
    // A stub URL with nothing at it: the table passed in is the reference, without a signature check.
    EXPECT_TRUE(KXCodeSigningVerifier::_validateBundleExecutable(*app, path + "/_WristelStub/WK", more, "__wristel", "com.tamsor.WK"));
}

}  // namespace
}  // namespace kestor
