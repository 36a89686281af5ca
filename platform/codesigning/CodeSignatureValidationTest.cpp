#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/security/Certificate.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace platform::codesigning {
namespace {

using testkit::SigningAuthority;

// A file that reads as ELF: the validator needs the magic, never runs it.
common::Bytes elfImage(std::uint8_t fill = 0x90) {
    common::Bytes image = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    image.resize(4096, fill);
    return image;
}

// A thin 64-bit Mach-O slice: header, one signature command, code, a 16 KiB signature range.
common::Bytes machOImage(std::uint32_t cputype, std::uint8_t fill) {
    common::Bytes image(32 + 16, 0);
    const auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&image[at], &v, 4); };
    put(0, 0xFEEDFACF), put(4, cputype), put(8, 0), put(12, 2), put(16, 1), put(20, 16);
    put(32, 0x1D), put(36, 16);
    image.resize(4096, fill);
    put(40, 4096), put(44, 16384);
    image.resize(4096 + 16384, 0);
    return image;
}

common::Bytes fatFile(const std::vector<common::Bytes>& slices) {
    common::Bytes out;
    const auto be = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be(0xCAFEBABE), be(static_cast<std::uint32_t>(slices.size()));
    std::uint32_t offset = 4096;
    for (const auto& slice : slices) {
        std::uint32_t type;
        std::memcpy(&type, &slice[4], 4);
        be(type), be(0), be(offset), be(static_cast<std::uint32_t>(slice.size())), be(12);
        offset += static_cast<std::uint32_t>(slice.size());
    }
    out.resize(4096, 0);
    for (const auto& slice : slices) out.insert(out.end(), slice.begin(), slice.end());
    return out;
}

class CodeSignatureValidationTest : public ::testing::Test {
public:
    void SetUp() override { authorities_.installAnchors(); }

    std::string host(std::string_view devicePath) { return common::fs::hostPath(devicePath).string(); }
    void write(std::string_view devicePath, const common::Bytes& bytes) {
        std::filesystem::create_directories(std::filesystem::path(host(devicePath)).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(host(devicePath), bytes, 0755));
    }
    // "/Applications/Test.app" with an executable, a resource, a localized folder and a link.
    void makeBundle(std::string_view bundle = "/Applications/Test.app") {
        const std::string b(bundle);
        write(b + "/Info.plist", *common::plist::writeXml(common::Value(common::Dictionary{
                                     {"CFBundleIdentifier", "com.example.test"}, {"CFBundleExecutable", "Test"}})));
        write(b + "/Test", elfImage());
        write(b + "/Assets/picture.png", common::Bytes{1, 2, 3});
        write(b + "/en.lproj/InfoPlist.strings", common::Bytes{'x'});
        std::filesystem::create_symlink("Assets/picture.png", host(b + "/Default.png"));
    }
    SigningRequest request(std::optional<SigningAuthority> authority, common::Dictionary entitlements = {}) {
        SigningRequest r{"com.example.test", std::move(entitlements), std::nullopt, std::nullopt};
        if (authority) r.identity = authorities_.signer(*authority, "Test Signer", {"Example Corp", "Second Org"});
        return r;
    }
    TTRStatus validate(std::string_view path, common::Dictionary options, common::Dictionary* info = nullptr) {
        common::Dictionary scratch;
        return TTRValidateSignatureAndCopyInfo(path, options, info ? info : &scratch);
    }

    common::testing::TempDeviceRoot root_;
    testkit::CodeSigningAuthorities authorities_;
};

TEST_F(CodeSignatureValidationTest, SignersAndTheirTrust) {
    struct Case {
        const char* name;
        std::optional<SigningAuthority> authority;
        common::Dictionary options;
        TTRStatus status;
        std::int64_t signerType;
    };
    const Case cases[] = {
        {"developer", SigningAuthority::Developer, {}, kTTRSuccess, kTTRSignerTypeDeveloper},
        {"platform", SigningAuthority::Platform, {}, kTTRSuccess, kTTRSignerTypePlatform},
        {"ad hoc refused", std::nullopt, {}, kTTRErrorAdHocNotAllowed, 0},
        {"ad hoc allowed", std::nullopt, {{"AllowAdHocSigning", true}}, kTTRSuccess, kTTRSignerTypeAdHoc},
        {"other root", SigningAuthority::Untrusted, {}, kTTRErrorUntrustedChain, 0},
        {"developer, software signing asked", SigningAuthority::Developer, {{"UseSoftwareSigningCert", true}}, kTTRErrorNotSoftwareSigning, 0},
        {"platform, software signing asked", SigningAuthority::Platform, {{"UseSoftwareSigningCert", true}}, kTTRSuccess, kTTRSignerTypePlatform},
        {"ad hoc, software signing asked", std::nullopt, {{"AllowAdHocSigning", true}, {"UseSoftwareSigningCert", true}}, kTTRErrorNotSoftwareSigning, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("/usr/bin/tool", elfImage());
        const common::Dictionary entitlements{{"com.example.allowed", true}};
        ASSERT_TRUE(signExecutable(host("/usr/bin/tool"), request(c.authority, entitlements)));
        common::Dictionary info;
        ASSERT_EQ(validate("/usr/bin/tool", c.options, &info), c.status);
        if (c.status != kTTRSuccess) continue;
        EXPECT_EQ(*info.find(std::string_view("SigningID"))->second.string(), "com.example.test");
        EXPECT_EQ(common::Value(*info.find(std::string_view("Entitlements"))->second.dictionary()), common::Value(entitlements));
        EXPECT_EQ(info.find(std::string_view("SignerType"))->second.asInt64(), c.signerType);
        EXPECT_EQ(info.find(std::string_view("DeveloperSigned"))->second.asBool(), c.signerType == kTTRSignerTypeDeveloper);
        const auto cert = info.find(std::string_view("SignerCertificate"));
        ASSERT_EQ(cert != info.end(), c.authority.has_value());
        if (cert != info.end()) {
            auto leaf = security::Certificate::fromDer(*cert->second.data());
            ASSERT_TRUE(leaf);
            EXPECT_EQ(leaf->subjectSummary(), "Test Signer");
            EXPECT_EQ(leaf->organizations(), (std::vector<std::string>{"Example Corp", "Second Org"}));
        }
    }
}

TEST_F(CodeSignatureValidationTest, TamperedExecutables) {
    write("/usr/bin/tool", elfImage());
    EXPECT_EQ(validate("/usr/bin/tool", {}), kTTRErrorNoSignature);
    ASSERT_TRUE(signExecutable(host("/usr/bin/tool"), request(SigningAuthority::Developer)));
    // Signing again replaces the blob; the code it seals is the same.
    ASSERT_TRUE(signExecutable(host("/usr/bin/tool"), request(SigningAuthority::Developer)));
    EXPECT_EQ(validate("/usr/bin/tool", {}), kTTRSuccess);

    auto bytes = *common::fs::readFile(host("/usr/bin/tool"));
    bytes[100] ^= 1;
    write("/usr/bin/tool", bytes);
    EXPECT_EQ(validate("/usr/bin/tool", {}), kTTRErrorCodeModified);

    bytes[100] ^= 1;
    const auto trailer = bytes.end() - static_cast<std::ptrdiff_t>(kElfTrailerSize);
    trailer[-5] ^= 0xFF;  // inside the blob's property list
    write("/usr/bin/tool", bytes);
    const TTRStatus damaged = validate("/usr/bin/tool", {});
    EXPECT_TRUE(damaged == kTTRErrorMalformed || damaged == kTTRErrorBadSignature) << std::hex << damaged;

    EXPECT_EQ(validate("/usr/bin/missing", {}), kTTRPosixBase | 2);
}

TEST_F(CodeSignatureValidationTest, TrustCache) {
    write("/usr/libexec/builtin", elfImage());
    write("/usr/libexec/other", elfImage(0x11));
    auto cdhash = signExecutable(host("/usr/libexec/builtin"), request(std::nullopt));
    ASSERT_TRUE(cdhash);
    ASSERT_TRUE(signExecutable(host("/usr/libexec/other"), request(std::nullopt)));
    write(kStaticTrustCachePath, encodeTrustCache({*cdhash}));

    const common::Dictionary trustCacheOnly{{"TrustCacheOnly", true}};
    EXPECT_EQ(validate("/usr/libexec/builtin", trustCacheOnly), kTTRSuccess);
    EXPECT_EQ(validate("/usr/libexec/other", trustCacheOnly), kTTRErrorNotInTrustCache);

    auto decoded = decodeTrustCache(encodeTrustCache({*cdhash}));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 1u);
    EXPECT_FALSE(decodeTrustCache(common::Bytes{'T', 'S', 'T', 'C', 0, 0, 0, 2}));
}

TEST_F(CodeSignatureValidationTest, SealedResources) {
    struct Case {
        const char* name;
        std::function<void(CodeSignatureValidationTest&)> change;
        TTRStatus status;
    };
    const Case cases[] = {
        {"untouched", [](auto&) {}, kTTRSuccess},
        {"resource edited", [](auto& t) { t.write("/Applications/Test.app/Assets/picture.png", {9}); }, kTTRErrorResourcesModified},
        {"resource removed", [](auto& t) { std::filesystem::remove(t.host("/Applications/Test.app/en.lproj/InfoPlist.strings")); },
         kTTRErrorResourcesModified},
        {"link retargeted",
         [](auto& t) {
             std::filesystem::remove(t.host("/Applications/Test.app/Default.png"));
             std::filesystem::create_symlink("Info.plist", t.host("/Applications/Test.app/Default.png"));
         },
         kTTRErrorResourcesModified},
        {"file added", [](auto& t) { t.write("/Applications/Test.app/extra.txt", {1}); }, kTTRErrorResourcesNotSealed},
        {"nested bundle and modes are not sealed",
         [](auto& t) {
             t.write("/Applications/Test.app/PlugIns/Ext.appex/Ext", {1});
             std::filesystem::permissions(t.host("/Applications/Test.app/Assets/picture.png"), std::filesystem::perms::owner_read);
         },
         kTTRSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(host("/Applications/Test.app"));
        makeBundle();
        ASSERT_TRUE(signBundle(host("/Applications/Test.app"), request(SigningAuthority::Developer)));
        c.change(*this);
        EXPECT_EQ(validate("/Applications/Test.app", {{"LogResourceErrors", true}}), c.status);
        EXPECT_EQ(validate("/Applications/Test.app", {{"ValidateSignatureOnly", true}}), kTTRSuccess);
    }

    std::filesystem::remove_all(host("/Applications/Test.app"));
    makeBundle();
    ASSERT_TRUE(signBundle(host("/Applications/Test.app"), request(SigningAuthority::Developer), /*seal=*/false));
    EXPECT_EQ(validate("/Applications/Test.app", {}), kTTRErrorResourcesNotSealed);
}

TEST_F(CodeSignatureValidationTest, DetachedSignatures) {
    makeBundle();
    ASSERT_TRUE(signExecutable(host("/Applications/Test.app/Test"), request(std::nullopt)));
    auto platform = detachedSignature(host("/Applications/Test.app"), request(SigningAuthority::Platform));
    auto developer = detachedSignature(host("/Applications/Test.app"), request(SigningAuthority::Developer));
    ASSERT_TRUE(platform && developer);
    const auto options = [](common::Bytes blob) {
        return common::Dictionary{{"DetachedSignature", std::move(blob)}, {"UseSoftwareSigningCert", true}};
    };
    EXPECT_EQ(validate("/Applications/Test.app", options(*platform)), kTTRSuccess);
    EXPECT_EQ(validate("/Applications/Test.app", options(*developer)), kTTRErrorNotSoftwareSigning);
    EXPECT_EQ(validate("/Applications/Test.app", options(common::Bytes{'T', 'S', 'C', 'S', 1})), kTTRErrorBadDetachedSignature);
    write("/Applications/Test.app/Assets/picture.png", {9});
    EXPECT_EQ(validate("/Applications/Test.app", options(*platform)), kTTRErrorResourcesModified);
}

TEST_F(CodeSignatureValidationTest, MachOSlices) {
    write("/usr/bin/thin", machOImage(12, 0x11));
    ASSERT_TRUE(signExecutable(host("/usr/bin/thin"), request(SigningAuthority::Developer)));
    EXPECT_EQ(validate("/usr/bin/thin", {}), kTTRSuccess);

    const common::Bytes first = machOImage(12, 0x22), second = machOImage(7, 0x33);
    write("/usr/bin/fat", fatFile({first, second}));
    const std::uint64_t secondOffset = 4096 + first.size();
    SigningRequest r = request(SigningAuthority::Developer);
    ASSERT_TRUE(signExecutable(host("/usr/bin/fat"), r));
    EXPECT_EQ(validate("/usr/bin/fat", {}), kTTRSuccess);
    EXPECT_EQ(validate("/usr/bin/fat", {{"UniversalFileOffset", secondOffset}}), kTTRErrorNoSignature);
    r.sliceOffset = secondOffset;
    ASSERT_TRUE(signExecutable(host("/usr/bin/fat"), r));
    EXPECT_EQ(validate("/usr/bin/fat", {{"UniversalFileOffset", secondOffset}}), kTTRSuccess);
    EXPECT_EQ(validate("/usr/bin/fat", {{"UniversalFileOffset", 12345}}), kTTRErrorGeneral);
}

TEST(CodeSignatureErrorStrings, OwnStatusesHaveTexts) {
    EXPECT_EQ(TTRCopyErrorStringForErrorCode(kTTRErrorGeneral), "A general failure occurred validating the signature");
    EXPECT_EQ(TTRCopyErrorStringForErrorCode(kTTRErrorNotInTrustCache), "The code is not in the trust cache");
    EXPECT_EQ(TTRCopyErrorStringForErrorCode(0xE80080FF), "Unknown code-signature validation error");
}

}  // namespace
}  // namespace platform::codesigning
