#pragma once
// Bundle trees for the bundle model's tests: an Info.plist, an executable beside it, nested
// bundles under a parent, all in the fixture's device root.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXBundle.h"
#include "libs/kestorinstall/KXExecutableBundle.h"
#include "libs/kestorinstall/KXFennixPluginBundle.h"
#include "libs/kestorinstall/KXGlobalConfiguration.h"
#include "libs/kestorinstall/KXTestSupport.h"

namespace kestor::testing {

inline void writeBundleFile(const std::string& devicePath, const std::string& text) {
    const std::filesystem::path host = common::fs::hostPath(devicePath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << text;
}
inline void writePlist(const std::string& path, const common::Value& value) {
    auto bytes = common::plist::writeXml(value);
    writeBundleFile(path, std::string(bytes->begin(), bytes->end()));
}
// A bundle at `path` whose Info.plist holds `info` plus, unless given, the identifier and an
// executable "exe" (written too).
inline void makeBundle(const std::string& path, const std::string& identifier, common::Dictionary info = {}) {
    info.emplace("CFBundleIdentifier", identifier);
    info.emplace("CFBundleExecutable", "exe");
    writePlist(path + "/Info.plist", common::Value(info));
    if (const auto* exe = info.at("CFBundleExecutable").string(); exe && !exe->empty()) writeBundleFile(path + "/" + *exe, "\x7f" "ELF");
}
// The Info.plist of a valid extension of `point`.
inline common::Dictionary extensionInfo(const std::string& point, common::Dictionary extension = {}) {
    extension.emplace("NSExtensionPointIdentifier", point);
    extension.emplace("NSExtensionPrincipalClass", "Principal");
    return {{"NSExtension", common::Value(std::move(extension))}, {"CFBundleVersion", "1"}, {"CFBundleName", "Ext"}};
}

class KXBundleFixture : public InstallationLibraryTest {
protected:
    void SetUp() override {
        InstallationLibraryTest::SetUp();
        KXGlobalConfiguration::sharedInstance().reScanSystemApps();
        KXGlobalConfiguration::sharedInstance().reScanInternalApps();
        KXGlobalConfiguration::sharedInstance().reScanZeveDevazodeApps();
        // The extension points the system ships.
        const char* source = std::getenv("WRIST_SOURCE_DIR");
        ASSERT_TRUE(source);
        const std::filesystem::path points = host("/System/Library/Platform/ExtensionPoints");
        std::filesystem::create_directories(points);
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(source) / "platform/bundle/ExtensionPoints"))
            std::filesystem::copy_file(e.path(), points / e.path().filename());
    }

    static common::Result<std::shared_ptr<KXExecutableBundle>> open(const std::string& path) {
        return KXBundle::initWithBundleURL<KXExecutableBundle>(path);
    }
};

}  // namespace kestor::testing
