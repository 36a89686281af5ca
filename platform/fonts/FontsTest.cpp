// Font files read with FreeType and the registry of installed fonts, on the DejaVu fonts.
#include <gmock/gmock.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/fonts/FontFile.h"
#include "platform/fonts/FontRegistry.h"
#include "platform/fonts/testing/FontCollection.h"

namespace platform::fonts {
namespace {

using ::testing::ElementsAre;

// A font that cannot be read marks the test as failed but still returns, with empty bytes, because
// EXPECT does not stop the test.
common::Bytes dejaVu(const char* name) {
    auto bytes = common::fs::readFile(std::filesystem::path(DEJAVU_FONTS_DIR) / name);
    EXPECT_TRUE(bytes) << name;
    return bytes ? *bytes : common::Bytes{};
}

TEST(FontFileTest, FacesAndTheirNames) {
    const auto sans = fontDescriptorsFromData(dejaVu("DejaVuSans.ttf"));
    ASSERT_EQ(sans.size(), 1u);
    EXPECT_EQ(sans[0].fullName, "DejaVu Sans");
    EXPECT_EQ(sans[0].postScriptName, "DejaVuSans");

    // The second face is the one checked, which shows that descriptors follow the order of the
    // collection and are not all read from face 0.
    const auto pair = fontDescriptorsFromData(testing::fontCollection({dejaVu("DejaVuSans.ttf"), dejaVu("DejaVuSans-Bold.ttf")}));
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[1].fullName, "DejaVu Sans Bold");
    EXPECT_EQ(pair[1].postScriptName, "DejaVuSans-Bold");

    const common::Bytes text{'h', 'e', 'l', 'l', 'o'};
    EXPECT_TRUE(fontDescriptorsFromData(text).empty());
    EXPECT_TRUE(fontDescriptorsFromData({}).empty());
    common::Bytes truncated = dejaVu("DejaVuSans.ttf");
    // 64 bytes hold the 12-byte header and three 16-byte table records (60 bytes) but none of the
    // tables they point to, so the data starts like a font and still has to be refused.
    truncated.resize(64);
    EXPECT_TRUE(fontDescriptorsFromData(truncated).empty());
}

// Gives each test a device root and two helpers: one places bytes at a device path, the other
// reduces results to their codes so a whole batch compares in one line.
class FontRegistryTest : public ::testing::Test {
protected:
    // A host file of the root holding `bytes`.
    std::filesystem::path file(const std::string& devicePath, const common::Bytes& bytes) {
        const auto host = common::fs::hostPath(devicePath);
        // The parent folders come first, since tests write into folders that may not exist yet,
        // the fonts directory among them.
        EXPECT_TRUE(common::fs::makeDirectories(host.parent_path()));
        EXPECT_TRUE(common::fs::writeFileAtomically(host, bytes));
        return host;
    }
    static std::vector<int> codes(const std::vector<RegistrationResult>& results) {
        std::vector<int> out;
        for (const auto& r : results) out.push_back(r.result);
        return out;
    }
    // GoogleTest builds a new fixture object for each test, so each one gets its own root object.
    common::testing::TempDeviceRoot root_;
};

TEST_F(FontRegistryTest, OneFontHasOnePersistentPathWhateverItsFileIsCalled) {
    const auto a = persistentPathForFontFile(file("/private/var/tmp/a", dejaVu("DejaVuSans.ttf")));
    const auto b = persistentPathForFontFile(file("/private/var/tmp/b", dejaVu("DejaVuSans.ttf")));
    ASSERT_TRUE(a);
    // Equal though the host files are called a and b: only the contents count.
    EXPECT_EQ(a, b);
    EXPECT_TRUE(isPersistentFontPath(*a));
    EXPECT_TRUE(a->ends_with(".ttf"));
    const auto bold = persistentPathForFontFile(file("/private/var/tmp/c", dejaVu("DejaVuSans-Bold.ttf")));
    // Different bytes give a different digest, and so another path.
    EXPECT_NE(bold, a);
    const auto pair = persistentPathForFontFile(
        file("/private/var/tmp/d", testing::fontCollection({dejaVu("DejaVuSans.ttf"), dejaVu("DejaVuSans-Bold.ttf")})));
    ASSERT_TRUE(pair);
    EXPECT_TRUE(pair->ends_with(".ttc"));
    // Both a file that is no font and a file that does not exist answer with no path.
    EXPECT_FALSE(persistentPathForFontFile(file("/private/var/tmp/e", {'x'})));
    EXPECT_FALSE(persistentPathForFontFile(common::fs::hostPath("/private/var/tmp/missing")));
}

TEST_F(FontRegistryTest, RegisteringAndUnregisteringAnswerPerPath) {
    const std::string font = *persistentPathForFontFile(file("/private/var/tmp/a", dejaVu("DejaVuSans.ttf")));
    // persistentPathForFontFile only works out the location, so the test has to put the font there
    // before registering it.
    file(font, dejaVu("DejaVuSans.ttf"));
    const std::string dir = kFontsDirectory;
    file(dir + "/notafont.ttf", {'x', 'y'});
    file(dir + "/sub/inner.ttf", dejaVu("DejaVuSans.ttf"));
    file("/private/var/tmp/outside.ttf", dejaVu("DejaVuSans.ttf"));

    // The same path twice in one call: the second sees the entry the first has just added, before
    // anything is saved.
    EXPECT_THAT(codes(registerPersistentPaths({font, font})), ElementsAre(kFontRegistered, kFontAlreadyRegistered));
    EXPECT_THAT(registeredFontPaths(), ElementsAre(font));
    struct Case {
        std::string path;
        int code;
    };
    // The first two paths pass the location check and fail on the file itself. The rest are
    // refused by their path alone, even where a real font lies there, as in sub/inner.ttf, or
    // where the name is the registry's own.
    const Case refused[] = {
        {dir + "/missing.ttf", kFontFileNotFound},
        {dir + "/notafont.ttf", kFontUnrecognizedFormat},
        {dir + "/sub/inner.ttf", kFontOutsideFontsDirectory},
        {dir + "/../tmp/outside.ttf", kFontOutsideFontsDirectory},
        {dir + "/..", kFontOutsideFontsDirectory},
        {dir + "/FontRegistry.plist", kFontOutsideFontsDirectory},
        {"/private/var/tmp/outside.ttf", kFontOutsideFontsDirectory},
    };
    // One path per call, so each refusal is seen apart from the others.
    for (const Case& c : refused) {
        const auto results = registerPersistentPaths({c.path});
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].result, c.code) << c.path;
        // Must stop the test when it fails, because the next line dereferences the error.
        ASSERT_TRUE(results[0].error) << c.path;
        EXPECT_EQ(results[0].error->code(), c.code);
    }
    // The refused paths left no entries behind and did not disturb the one already there.
    EXPECT_THAT(registeredFontPaths(), ElementsAre(font));

    // The mirror of registering twice: the first removal succeeds and the second finds no entry.
    EXPECT_THAT(codes(unregisterPersistentPaths({font, font})), ElementsAre(kFontRegistered, kFontNotRegistered));
    EXPECT_TRUE(registeredFontPaths().empty());
    // Unregistering removes the entry only; the font file must remain.
    EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(font)));
}

// After an update or a restore the registry may name fonts whose files went or changed.
TEST_F(FontRegistryTest, InitializingDropsTheFontsWhoseFilesAreGoneOrNoLongerFonts) {
    std::vector<std::string> fonts;
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf"}) {
        fonts.push_back(*persistentPathForFontFile(file("/private/var/tmp/" + std::string(name), dejaVu(name))));
        // fonts.back() is the persistent path just worked out, so each font ends up where
        // registration will look for it.
        file(fonts.back(), dejaVu(name));
    }
    // The rest of the test relies on three registered fonts, so it stops here if one was refused.
    ASSERT_THAT(codes(registerPersistentPaths(fonts)), ElementsAre(kFontRegistered, kFontRegistered, kFontRegistered));
    // One font for each way to drop out: fonts[1] loses its file, while fonts[2] keeps a readable
    // file that is no longer a font. fonts[0] stays intact and must survive.
    std::filesystem::remove(common::fs::hostPath(fonts[1]));
    file(fonts[2], {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'});

    // Two of the three entries go, one for each damaged font.
    EXPECT_EQ(initializeFonts(), 2u);
    EXPECT_THAT(registeredFontPaths(), ElementsAre(fonts[0]));
    // In line already: nothing changes.
    EXPECT_EQ(initializeFonts(), 0u);
    EXPECT_THAT(registeredFontPaths(), ElementsAre(fonts[0]));
}

}  // namespace
}  // namespace platform::fonts
