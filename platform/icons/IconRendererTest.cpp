// A bundle's home-screen icon: its "@2x" variant first, and never an icon larger than an icon
// may be, whatever its file says.

#include "platform/icons/IconRenderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/icons/TestPng.h"

namespace platform::icons {
namespace {

using namespace platform::icons::testing;

constexpr const char* kBundle = "/Applications/Sample.app";

void writeIcon(const std::string& name, const common::Bytes& png) {
    const auto path = common::fs::hostPath(std::string(kBundle) + "/" + name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(IconRendererTest, AnIconLargerThanTheLimitIsNoIconAndAnAcceptableOneBesideItIsTaken) {
    common::testing::TempDeviceRoot root;
    const common::Value info(common::Dictionary{{"CFBundleIconFile", "Icon.png"}});
    struct Case {
        const char* what;
        std::uint32_t plain, retina;  // edge lengths; 0 for no file
        std::uint32_t expected;       // the edge of the icon taken; 0 for none
    };
    for (const Case& c : {Case{"both fit", 60, 120, 120}, Case{"the variant is too large", 60, 30000, 60},
                          Case{"only a too large one", 30000, 0, 0}, Case{"at the limit", kMaxIconDimension, 0, kMaxIconDimension},
                          Case{"one past the limit", kMaxIconDimension + 1, 0, 0}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(common::fs::hostPath(kBundle));
        if (c.plain) writeIcon("Icon.png", blankPng(c.plain, c.plain, 1));
        if (c.retina) writeIcon("Icon@2x.png", blankPng(c.retina, c.retina, 1));
        const auto icon = homeScreenIconForBundle(kBundle, info);
        ASSERT_EQ(icon.has_value(), c.expected != 0);
        if (icon) {
            EXPECT_EQ(icon->width, c.expected);
        }
    }
}

}  // namespace
}  // namespace platform::icons
