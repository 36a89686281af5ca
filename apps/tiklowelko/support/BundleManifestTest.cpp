// The app's bundle as it is shipped: every resource is listed in the manifest with its size, and
// every listed one is there (scripts/tiklowelko-manifest.py writes the manifest again).
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/plist/PropertyList.h"

namespace tiklowelko {
namespace {

TEST(BundleManifestTest, EveryResourceIsListedWithItsSize) {
    const char* source = std::getenv("WRIST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path bundle = std::filesystem::path(source) / "apps/tiklowelko/TikloWelko.app";
    auto manifest = common::plist::readFile(bundle / "Resources.manifest");
    ASSERT_TRUE(manifest) << manifest.error().description();
    ASSERT_TRUE(manifest->dictionary());
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bundle)) {
        if (!entry.is_regular_file() || entry.path().filename() == "Resources.manifest") continue;
        ++files;
        const std::string relative = std::filesystem::relative(entry.path(), bundle).string();
        auto listed = manifest->dictionary()->find(relative);
        ASSERT_NE(listed, manifest->dictionary()->end()) << relative << " is not in the manifest";
        EXPECT_EQ(listed->second.asInt64(), static_cast<std::int64_t>(entry.file_size())) << relative;
    }
    EXPECT_EQ(files, manifest->dictionary()->size());
    // The four localizations, one of them written right to left.
    for (const char* lproj : {"en", "fr", "th", "ar"})
        EXPECT_TRUE(std::filesystem::exists(bundle / (std::string(lproj) + ".lproj/Localizable.strings"))) << lproj;
}

}  // namespace
}  // namespace tiklowelko
