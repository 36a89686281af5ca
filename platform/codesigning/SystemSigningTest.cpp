// The build's signing of the system's programs: wrist-codesign over a device root, as the full
// install runs it.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform::codesigning
