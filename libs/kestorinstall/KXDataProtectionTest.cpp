// Protection classes: the class a bundle's entitlements name, and the change operation over
// trees.

#include <gtest/gtest.h>

#include "common/fs/Protection.h"
#include "common/log/Capture.h"
#include "libs/kestorinstall/KXContainerProtectionManager.h"
#include "libs/kestorinstall/KXFileManager.h"
#include "libs/kestorinstall/KXTestSupport.h"

namespace kestor {
namespace {

using common::Value;

class KXDataProtectionTest : public testing::InstallationLibraryTest {
protected:
    static int classOf(const std::string& path) { return *KXFileManager::defaultManager().dataProtectionClassOfItemAtURL(path); }
    static void setClass(const std::string& path, int c) { ASSERT_TRUE(KXFileManager::defaultManager().setDataProtectionClassOfItemAtURL(path, c)); }
};

TEST_F(KXDataProtectionTest, TheFirstStringEntitlementNamesTheClass) {
    struct Case {
        common::Dictionary entitlements;
        std::int32_t expected;
        std::size_t errors;
    };
    const std::vector<Case> cases{
        {{{"com.tamsor.developer.default-data-protection", 5}, {"data-protection-class", "NSFileProtectionComplete"}}, 1, 0},
        {{{"DataProtectionClass", "NSFileProtectionWriteOnly"}}, 2, 0},
        {{{"data-protection-class", "NSFileProtectionCompleteUntilUserAuthentication"}, {"DataProtectionClass", "NSFileProtectionNone"}}, 3, 0},
        {{{"DataProtectionClass", "NSFileProtectionNone"}}, 4, 0},
        {{{"data-protection-class", "NSFileProtectionSometimes"}}, 0, 1},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        common::log::Capture capture;
        EXPECT_EQ(KXDataProtectionClassForEntitlements(c.entitlements), c.expected) << Value(c.entitlements).description();
        EXPECT_EQ(capture.count({.level = common::log::Level::Error}), c.errors);
    }
}

TEST_F(KXDataProtectionTest, AChangeSetsFilesAndFoldersButNeverWeakensClassTwoOrAStricterFile) {
    const std::string root = "/private/var/mobile/Data";
    writeFile(root + "/a/plain");
    writeFile(root + "/a/two");
    writeFile(root + "/a/one");
    setClass(root + "/a/two", 2);
    setClass(root + "/a/one", 1);
    struct Result {
        bool called = false, locked = false;
        std::optional<common::Error> error;
    };
    const auto run = [](std::vector<std::string> urls, std::int32_t newClass, std::uint32_t type) {
        auto operation = KXDataProtectionChangeOperation::dataProtectionChangeOperationForURLs(std::move(urls), newClass, type);
        Result r;
        operation.setCompletionBlock([&](bool locked, const std::optional<common::Error>& error) {
            r.called = true, r.locked = locked, r.error = error;
        });
        operation.performChangeOperation();
        return r;
    };
    auto none = run({"/private/var/mobile/Nothing"}, 1, 3);
    EXPECT_TRUE(none.called && !none.locked && !none.error);

    auto keep = run({root}, 3, KXDataProtectionChangeOperation::Files | KXDataProtectionChangeOperation::KeepStricter);
    ASSERT_TRUE(keep.called && !keep.error) << (keep.error ? keep.error->description() : "");
    EXPECT_EQ(classOf(root + "/a/two"), 2);
    EXPECT_EQ(classOf(root + "/a/one"), 1) << "stricter stays";

    auto zero = run({root}, 0, KXDataProtectionChangeOperation::Files | KXDataProtectionChangeOperation::Directories);
    ASSERT_TRUE(zero.called && !zero.error);
    EXPECT_EQ(classOf(root + "/a/plain"), 3) << "files get 3 for class 0";
    EXPECT_EQ(classOf(root + "/a/one"), 3);
    EXPECT_EQ(classOf(root + "/a/two"), 2) << "class 2 is never changed";
}

}  // namespace
}  // namespace kestor
