#include "platform/bundle/Bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/testing/TempDeviceRoot.h"
#include "platform/bundle/PluginModel.h"

namespace platform::bundle {
namespace {

namespace stdfs = std::filesystem;

class BundleTest : public ::testing::Test {
protected:
    stdfs::path makeBundle(const std::string& name, const std::string& infoBody) {
        stdfs::path dir = root_.path() / "System/Library/EventAgentPlugins" / (name + ".plugin");
        stdfs::create_directories(dir);
        std::ofstream(dir / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                          << infoBody << "</dict></plist>\n";
        stdfs::copy_file(WRIST_TEST_PLUGIN, dir / name, stdfs::copy_options::overwrite_existing);
        return dir;
    }
    common::testing::TempDeviceRoot root_;
};

TEST_F(BundleTest, OpensInfoAndCallsAModuleInitializerByName) {
    auto dir = makeBundle("Sample", "<key>CFBundleIdentifier</key><string>com.tamsor.sample</string>"
                                    "<key>CFBundleExecutable</key><string>Sample</string>"
                                    "<key>XPCEventModuleInitializer</key><string>TestModuleInitializer</string>");
    auto bundle = Bundle::open(dir);
    ASSERT_TRUE(bundle) << bundle.error().description();
    EXPECT_EQ(*bundle->identifier(), "com.tamsor.sample");
    EXPECT_EQ(bundle->executablePath(), dir / "Sample");
    auto lib = Library::open(*bundle->executablePath());
    ASSERT_TRUE(lib) << lib.error().description();
    auto init = lib->function<void(int*)>(bundle->string("XPCEventModuleInitializer")->c_str());
    ASSERT_TRUE(init);
    int counter = 0;
    (*init)(&counter);
    EXPECT_EQ(counter, 1);
    EXPECT_FALSE(lib->symbol("NoSuchInitializer"));
}

TEST_F(BundleTest, LegacyFactoryYieldsAnInterfaceWithTheBaseTable) {
    auto dir = makeBundle("Legacy", "<key>CFBundleExecutable</key><string>Legacy</string>");
    auto lib = Library::open(dir / "Legacy");
    ASSERT_TRUE(lib);
    auto factory = lib->function<void*(void*, const WristPluginUuid*)>("TestFactory");
    ASSERT_TRUE(factory);
    WristPluginUuid type = pluginUuid(*common::Uuid::parse("FC86416D-6164-2070-726F-70735C216EC0"));
    void* instance = (*factory)(nullptr, &type);
    ASSERT_NE(instance, nullptr);
    void* iface = nullptr;
    ASSERT_EQ(pluginTable(instance)->queryInterface(instance, type, &iface), 0);
    EXPECT_EQ(pluginTable(instance)->release(instance), 1u);
    struct Table {
        WristPluginBaseTable base;
        void (*install)(void*);
    };
    reinterpret_cast<const Table*>(pluginTable(iface))->install(iface);
    EXPECT_GE((*lib->function<int()>("TestInitializedCount"))(), 10);
}

TEST_F(BundleTest, RefusesWhatTheBundleCannotBeOpenedFrom) {
    struct Case {
        const char* what;
        std::string info;
    };
    const Case cases[] = {
        {"not a dictionary", "</dict><array/><dict>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Bundle::open(makeBundle("Bad", c.info)));
    }
    EXPECT_FALSE(Bundle::open(root_.path() / "System/Library/EventAgentPlugins/Missing.plugin"));
    auto noExe = Bundle::open(makeBundle("NoExe", "<key>CFBundleExecutable</key><string>../../evil</string>"));
    ASSERT_TRUE(noExe);
    EXPECT_FALSE(noExe->executablePath());
}

TEST_F(BundleTest, RootOnlyOwnershipRefusesBundlesOthersCanWrite) {
    auto dir = makeBundle("Owned", "<key>CFBundleExecutable</key><string>Owned</string>");
    ::chmod(dir.parent_path().c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "Info.plist").c_str(), 0644);
    ::chmod((dir / "Owned").c_str(), 0755);
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root, as the platform's daemons do";
    EXPECT_TRUE(Bundle::open(dir, Ownership::RootOnly));
    ::chown((dir / "Info.plist").c_str(), 501, 501);
    EXPECT_FALSE(Bundle::open(dir, Ownership::RootOnly));
    ::chown((dir / "Info.plist").c_str(), 0, 0);
    ::chmod(dir.parent_path().c_str(), 0777);
    EXPECT_FALSE(Bundle::open(dir, Ownership::RootOnly));
    ::chmod(dir.parent_path().c_str(), 0755);
    ::chmod((dir / "Owned").c_str(), 0775);
    EXPECT_FALSE(Bundle::open(dir, Ownership::RootOnly));
}

}  // namespace
}  // namespace platform::bundle
