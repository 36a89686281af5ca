// The build's signing of the system's programs: wrist-codesign over a device root, as the full
// install runs it; and the build's platform authority, which signs what developers are given.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/testkit/Processes.h"

namespace platform::codesigning {
namespace {

TEST(SystemSigningTest, ProgramsAreSignedWithTheirJobsEntitlementsIntoTheTrustCache) {
    common::testing::TempDeviceRoot root;
    const auto write = [](std::string_view devicePath, const common::Bytes& bytes) {
        std::filesystem::create_directories(common::fs::hostPath(devicePath).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(devicePath), bytes, 0755));
    };
    common::Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    elf.resize(2048, 0x90);
    write("/usr/libexec/exampled", elf);
    write("/usr/local/bin/example", elf);
    write("/System/Library/Plugins/Kit.bundle/Kit", elf);
    write("/System/Library/Plugins/Kit.bundle/Info.plist",
          *common::plist::writeXml(common::Value(common::Dictionary{{"CFBundleIdentifier", "com.example.kit"}, {"CFBundleExecutable", "Kit"}})));
    write("/System/Library/Plugins/Kit.bundle/Resources/strings.txt", {'x'});
    const common::Dictionary entitlements{{"com.example.allowed", true}};
    write("/System/Library/ZideveDaemons/com.example.exampled.plist",
          *common::plist::writeXml(common::Value(common::Dictionary{{"Label", "com.example.exampled"},
                                                                    {"ProgramArguments", common::Value(common::Array{"/usr/libexec/exampled"})},
                                                                    {"Entitlements", entitlements}})));

    auto ran = testkit::runTool({WRIST_CODESIGN, "sign-system", root.path().string(), "/usr/libexec/exampled", "/usr/local/bin/example",
                                 "/System/Library/Plugins/Kit.bundle/Kit", "/usr/libexec/not-installed"},
                                root.path() / "output.txt");
    ASSERT_EQ(ran.status, 0) << ran.output;

    const common::Dictionary trustCacheOnly{{std::string(kTTRValidationOptionTrustCacheOnly), true}};
    for (const auto& [program, identifier, expected] :
         {std::tuple{"/usr/libexec/exampled", "com.example.exampled", entitlements}, {"/usr/local/bin/example", "com.tamsor.example", common::Dictionary{}},
          {"/System/Library/Plugins/Kit.bundle", "com.example.kit", common::Dictionary{}}}) {
        SCOPED_TRACE(program);
        common::Dictionary info;
        ASSERT_EQ(TTRValidateSignatureAndCopyInfo(program, trustCacheOnly, &info), kTTRSuccess);
        EXPECT_EQ(*info.find(kTTRValidationInfoSigningID)->second.string(), identifier);
        EXPECT_EQ(common::Value(*info.find(kTTRValidationInfoEntitlements)->second.dictionary()), common::Value(expected));
        EXPECT_EQ(info.find(kTTRValidationInfoSignerType)->second.asInt64(), kTTRSignerTypeAdHoc);
    }
}

// The authority is made once: a second run keeps it, so the device's anchor and what it signed
// stay valid. What it signs is platform code only for a device whose Platform anchors hold its
// root; the key is readable by its owner alone.
TEST(SystemSigningTest, TheBuildsPlatformAuthorityIsMadeOnceAndSignsPlatformCode) {
    common::testing::TempDeviceRoot root;
    const std::filesystem::path authority = root.path() / "build/sdk/authority";
    std::filesystem::create_directories(authority);  // as the build makes its output folders
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), WRIST_CODESIGN);
        return testkit::runTool(args, root.path() / "output.txt");
    };
    ASSERT_EQ(run({"make-authority", authority.string()}).status, 0);
    const auto key = common::fs::readFile(authority / "platform.key");
    const auto certificate = common::fs::readFile(authority / "platform.pem");
    ASSERT_TRUE(key && certificate);
    ASSERT_EQ(run({"make-authority", authority.string()}).status, 0);
    EXPECT_EQ(*common::fs::readFile(authority / "platform.key"), *key);
    EXPECT_EQ(*common::fs::readFile(authority / "platform.pem"), *certificate);
    struct ::stat folder {}, keyFile {};
    ASSERT_EQ(::stat(authority.c_str(), &folder), 0);
    ASSERT_EQ(::stat((authority / "platform.key").c_str(), &keyFile), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(keyFile.st_mode & 0777, 0600u);

    common::Bytes elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    elf.resize(2048, 0x90);
    const std::filesystem::path in = root.path() / "stub", out = common::fs::hostPath("/private/var/tmp/WK");
    ASSERT_TRUE(common::fs::writeFileAtomically(in, elf, 0755));
    auto signedStub = run({"sign-platform", authority.string(), "com.tamsor.WK", in.string(), out.string()});
    ASSERT_EQ(signedStub.status, 0) << signedStub.output;
    EXPECT_EQ(*common::fs::readFile(in), elf) << "the input is left as it was";

    const common::Dictionary softwareSigning{{std::string(kTTRValidationOptionUseSoftwareSigningCert), true}};
    common::Dictionary info;
    EXPECT_EQ(TTRValidateSignatureAndCopyInfo("/private/var/tmp/WK", softwareSigning, &info), kTTRErrorUntrustedChain);
    std::filesystem::create_directories(common::fs::hostPath(kPlatformAnchorsPath));
    ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(std::string(kPlatformAnchorsPath) + "/BuildPlatform.pem"), *certificate, 0644));
    ASSERT_EQ(TTRValidateSignatureAndCopyInfo("/private/var/tmp/WK", softwareSigning, &info), kTTRSuccess);
    EXPECT_EQ(*info.find(kTTRValidationInfoSigningID)->second.string(), "com.tamsor.WK");
    EXPECT_EQ(info.find(kTTRValidationInfoSignerType)->second.asInt64(), kTTRSignerTypePlatform);
}

}  // namespace
}  // namespace platform::codesigning
