// The scanner over the system's own directories (no container manager needed): what it reports,
// what it passes over, and that it holds the all-identifiers write lock while it reports.

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/kestord/KXFilesystemScanner.h"
#include "daemons/kestord/KXInstallationLocks.h"
#include "libs/codefixtures/ExecutableImages.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXTestSupport.h"

namespace kestor {
namespace {

namespace stdfs = std::filesystem;

class RecordingDelegate : public KXFilesystemScannerDelegate {
public:
    common::Result<void> scanExecutableBundle(const std::shared_ptr<KXExecutableBundle>& bundle,
                                              const std::shared_ptr<KXBundleContainer>&) override {
        reported.push_back(bundle->identifier().value_or(""));
        lockStates.push_back(KXAllIdentifiersLockState());
        return {};
    }
    void errorOccurred(const common::Error& error) override { errors.push_back(error.description()); }

    std::vector<std::string> reported;
    std::vector<int> lockStates;
    std::vector<std::string> errors;
};

class KXFilesystemScannerTest : public testing::InstallationLibraryTest {
protected:
    // A bundle with an Info.plist and, unless `executable` is empty, its program.
    void bundle(const std::string& path, const std::string& identifier, const std::string& executable) {
        stdfs::create_directories(host(path));
        common::Dictionary info{{"CFBundleIdentifier", identifier}, {"CFBundleVersion", "1"}};
        if (!executable.empty()) {
            info.insert_or_assign("CFBundleExecutable", executable);
            ASSERT_TRUE(common::fs::writeFileAtomically(host(path + "/" + executable), codefixtures::hostElfImage(), 0755));
        }
        ASSERT_TRUE(common::fs::writeFileAtomically(host(path + "/Info.plist"),
                                                    *common::plist::write(common::Value(info), common::plist::Format::Xml), 0644));
    }
};

TEST_F(KXFilesystemScannerTest, SystemDirectoriesAreReportedUnderTheAllIdentifiersWriteLock) {
    bundle("/Applications/Shown.app", "com.example.shown", "Shown");
    bundle("/Applications/Missing.app", "com.example.missing", "");  // no executable key: silently passed over
    stdfs::create_directories(host("/Applications/NoProgram.app"));
    ASSERT_TRUE(common::fs::writeFileAtomically(
        host("/Applications/NoProgram.app/Info.plist"),
        *common::plist::write(common::Value(common::Dictionary{{"CFBundleIdentifier", "com.example.noprogram"}, {"CFBundleExecutable", "Gone"}}),
                              common::plist::Format::Xml),
        0644));
    bundle("/Applications/notes.txt", "com.example.text", "Text");  // not an ".app"
    bundle("/System/Library/Frameworks/Plain.framework", "com.example.plain", "Plain");
    bundle("/System/Library/Frameworks/WithPlugIns.framework", "com.example.withplugins", "WithPlugIns");
    stdfs::create_directories(host("/System/Library/Frameworks/WithPlugIns.framework/PlugIns"));

    struct Case {
        std::uint32_t options;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {KXScanSystemApps, {"com.example.shown"}},
        {KXScanFrameworks, {"com.example.plain", "com.example.withplugins"}},
        {KXScanFrameworks | KXScanOnlyFrameworksWithPlugIns, {"com.example.withplugins"}},
        // Missing directories are neither errors nor reports.
        {KXScanInternalApps | KXScanZeveDevazodeApps | KXScanSystemAppPlaceholders, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        RecordingDelegate delegate;
        KXFilesystemScanner scanner(c.options);
        scanner.setDelegate(&delegate);
        ASSERT_TRUE(scanner.performScanWithError());
        std::sort(delegate.reported.begin(), delegate.reported.end());
        EXPECT_EQ(delegate.reported, c.reported);
        for (int state : delegate.lockStates) EXPECT_EQ(state, -1) << "reports come under the all-identifiers write lock";
        EXPECT_TRUE(delegate.errors.empty());
        EXPECT_FALSE(scanner.errorOccurredWhileScanningBundleContainers());
        EXPECT_EQ(KXAllIdentifiersLockState(), 0);
    }
}

}  // namespace
}  // namespace kestor
