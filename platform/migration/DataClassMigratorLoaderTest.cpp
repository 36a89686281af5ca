/*
 * Checks the reasons for which the loader refuses a bundle, each recognised by a piece of its
 * error text. The fixture writes bundles below a temporary device root, and one table pairs each
 * path with the expected reason. No case gets as far as creating a migrator.
 */
#include "platform/migration/DataClassMigratorLoader.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/migration/PluginFileSystemRep.h"

namespace platform::migration {
namespace {

class DataClassMigratorLoaderTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(common::fs::hostPath(kPluginDirectory)); }

    // A bundle folder in the plug-in directory naming `executable`, owned by `owner`.
    std::string makeBundle(const std::string& name, const std::string& executable, uid_t owner = 0) {
        const std::string path = std::string(kPluginDirectory) + "/" + name;
        const auto host = common::fs::hostPath(path);
        std::filesystem::create_directories(host);
        // The class name is one that nothing here registers; the cases below fail before the
        // loader would look it up.
        common::Value info(common::Dictionary{{"CFBundleIdentifier", "com.example.loader-test"},
                                              {"CFBundleExecutable", executable},
                                              {"NSPrincipalClass", "NoSuchMigratorClass"}});
        auto bytes = common::plist::write(info, common::plist::Format::Xml);
        std::ofstream(host / "Info.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        // Plain text in place of a library, so a bundle that passes the path and ownership checks
        // still fails when it is opened.
        std::ofstream(host / executable) << "not a shared object";
        // Changing the owner to root or to another user needs the privilege to do so; without it
        // these expectations fail.
        for (const auto& p : {host, host / "Info.plist", host / executable}) EXPECT_EQ(::chown(p.c_str(), owner, owner), 0);
        return path;
    }

    common::testing::TempDeviceRoot root_;
};

TEST_F(DataClassMigratorLoaderTest, RefusesWhatIsNotARootOwnedMigratorOfThePluginDirectory) {
    const std::string directory(kPluginDirectory);
    // Bundles outside the directory exist and are root-owned: only their place refuses them.
    for (const char* elsewhere : {"/private/var/mobile/Library", "/System/Library/DataMigrationPlugins/Sub"}) {
        const auto host = common::fs::hostPath(std::string(elsewhere) + "/Evil.migrator");
        std::filesystem::create_directories(host.parent_path());
        // makeBundle writes Evil.migrator in the plug-in directory, and the copy puts the same
        // content elsewhere, so the refused paths differ from an accepted one only in their place.
        std::filesystem::copy(common::fs::hostPath(makeBundle("Evil.migrator", "Evil")), host,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    }
    struct Case {
        const char* what;
        std::string path;
        const char* because;
    };
    // The three ".." steps undo the three components of the plug-in directory, so that path leads
    // to the copy under /private/var/mobile. The last entry only asks that the error mention
    // "Broken", as its failure comes from opening the library.
    const Case cases[] = {
        {"outside the plug-in directory", "/private/var/mobile/Library/Evil.migrator", "is not a plug-in of"},
        {"climbing out of it", directory + "/../../../private/var/mobile/Library/Evil.migrator", "is not a plug-in of"},
        {"in a folder below it", directory + "/Sub/Evil.migrator", "is not a plug-in of"},
        {"not a migrator", makeBundle("Tool.bundle", "Tool"), "is not a plug-in of"},
        {"a dot item", makeBundle(".Hidden.migrator", "Hidden"), "is not a plug-in of"},
        {"written by mobile", makeBundle("Mobile.migrator", "Mobile", 501), "may be written by someone other than root"},
        {"code that does not load", makeBundle("Broken.migrator", "Broken"), "Broken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto migrator = dataClassMigratorForBundleAtPath(c.path);
        // Asserted because the next line reads the error, which a successful result would not
        // have.
        ASSERT_FALSE(migrator);
        EXPECT_NE(migrator.error().description().find(c.because), std::string::npos) << migrator.error().description();
    }
}

}  // namespace
}  // namespace platform::migration
