// The fixture tools as tests use them from a shell: a bundle from wrist-mkapp with a wrist-macho
// executable, signed by wrist-sign under per-run authorities, then checked by the validator.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/codesigning/CodeSignatureValidation.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/testkit/Processes.h"

namespace {

namespace cs = platform::codesigning;

class WristSignTest : public ::testing::Test {
protected:
    platform::testkit::ToolResult run(std::vector<std::string> args) {
        auto result = platform::testkit::runTool(args, scratch_ / "output.txt");
        EXPECT_EQ(result.status, 0) << args[0] << ": " << result.output;
        return result;
    }
    cs::TTRStatus validate(std::string_view devicePath, common::Dictionary options = {}) {
        common::Dictionary info;
        return cs::TTRValidateSignatureAndCopyInfo(devicePath, options, &info);
    }
    std::string host(std::string_view devicePath) const { return common::fs::hostPath(devicePath).string(); }

    common::testing::TempDeviceRoot root_;
    std::filesystem::path scratch_ = root_.path() / "scratch";
    std::string authorities_ = (root_.path() / "scratch" / "authorities").string();
};

TEST_F(WristSignTest, MakeSignTamperAndTrust) {
    std::filesystem::create_directories(scratch_);
    run({WRIST_SIGN, "authorities", authorities_});
    run({WRIST_SIGN, "anchors", authorities_, root_.path().string()});

    const std::string image = (scratch_ / "exe").string();
    run({WRIST_MACHO, "--elf", "-o", image});
    const common::Dictionary spec{{"Name", "Tool.app"}, {"Identifier", "com.example.tool"}, {"Executable", "Tool"}, {"ExecutableSource", image},
                                  {"Resources", common::Value(common::Dictionary{{"data/a.txt", "a"}})},
                                  {"Symlinks", common::Value(common::Dictionary{{"b.txt", "data/a.txt"}})}};
    ASSERT_TRUE(common::fs::writeFileAtomically(scratch_ / "spec.plist", *common::plist::writeXml(common::Value(spec)), 0644));
    std::filesystem::create_directories(host("/Applications"));
    EXPECT_EQ(run({WRIST_MKAPP, (scratch_ / "spec.plist").string(), host("/Applications")}).output, host("/Applications/Tool.app") + "\n");

    run({WRIST_SIGN, "sign", host("/Applications/Tool.app"), "--identifier", "com.example.tool", "--authority", authorities_, "--signer", "developer"});
    EXPECT_EQ(validate("/Applications/Tool.app"), cs::kTTRSuccess);
    run({WRIST_SIGN, "tamper", host("/Applications/Tool.app"), "unsealed", "extra.txt"});
    EXPECT_EQ(validate("/Applications/Tool.app"), cs::kTTRErrorResourcesNotSealed);
    run({WRIST_SIGN, "tamper", host("/Applications/Tool.app"), "resource", "data/a.txt"});
    EXPECT_EQ(validate("/Applications/Tool.app"), cs::kTTRErrorResourcesModified);
    run({WRIST_SIGN, "tamper", host("/Applications/Tool.app"), "code"});
    EXPECT_EQ(validate("/Applications/Tool.app"), cs::kTTRErrorCodeModified);

    // Ad hoc, then trusted through the trust cache.
    run({WRIST_SIGN, "sign", host("/Applications/Tool.app"), "--identifier", "com.example.tool", "--no-seal"});
    const common::Dictionary trustCacheOnly{{std::string(cs::kTTRValidationOptionTrustCacheOnly), true},
                                            {std::string(cs::kTTRValidationOptionValidateSignatureOnly), true}};
    EXPECT_EQ(validate("/Applications/Tool.app", trustCacheOnly), cs::kTTRErrorNotInTrustCache);
    run({WRIST_SIGN, "trust-cache", host(cs::kStaticTrustCachePath), host("/Applications/Tool.app")});
    EXPECT_EQ(validate("/Applications/Tool.app", trustCacheOnly), cs::kTTRSuccess);

    // A Mach-O slice signed in its reserved range.
    run({WRIST_MACHO, "--slice", "cputype=12,cpusubtype=12,signature-size=16384", "-o", host("/usr/bin/macho")});
    run({WRIST_SIGN, "sign", host("/usr/bin/macho"), "--identifier", "com.example.macho", "--authority", authorities_, "--signer", "platform"});
    EXPECT_EQ(validate("/usr/bin/macho"), cs::kTTRSuccess);
}

TEST_F(WristSignTest, UsageErrors) {
    std::filesystem::create_directories(scratch_);
    for (const std::vector<std::string>& args : {std::vector<std::string>{WRIST_SIGN, "sign", "x"}, {WRIST_MACHO, "--slice", "bogus=1", "-o", "x"},
                                                 {WRIST_MKAPP, "only-one"}}) {
        auto result = platform::testkit::runTool(args, scratch_ / "output.txt");
        EXPECT_EQ(result.status, 64) << args[0] << ": " << result.output;
    }
}

}  // namespace
