#include <gtest/gtest.h>

#include <fstream>

#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KXErrors.h"
#include "libs/kestorinstall/KXTestSupport.h"
#include "libs/kestorinstall/KXUtilities.h"

namespace kestor {
namespace {

using common::Value;

TEST(KXErrorsTest, BuildingSetsTheLocationAndTheFormattedDescriptionOverTheGivenUserInfo) {
    const common::Dictionary info = {{std::string(common::kLocalizedDescriptionKey), Value("given")},
                                     {"LegacyErrorString", Value("PackageInspectionFailed")},
                                     {"FunctionName", Value("someone else")}};
    const common::Error cause = common::Error::posix(2, "open of /x failed");
    const common::Error built = KXCreateError<false>("stage", 42, kKXInstallerErrorDomain, 3, &cause, &info, "Could not access %s", "/x");
    EXPECT_EQ(built.domain(), kKXInstallerErrorDomain);
    EXPECT_EQ(built.code(), 3);
    EXPECT_EQ(built.localizedDescription(), "Could not access /x");
    EXPECT_EQ(*built.details().at("FunctionName").string(), "stage");
    EXPECT_EQ(built.details().at("SourceFileLine").asInt64(), 42);
    EXPECT_EQ(*built.details().at("LegacyErrorString").string(), "PackageInspectionFailed");
    ASSERT_TRUE(built.underlying());
    EXPECT_TRUE(built.underlying()->is(common::kPosixErrorDomain, 2));

    // Without a format the given description stays.
    const common::Error kept = KXCreateError<false>("stage", 43, kKXInstallerErrorDomain, 3, nullptr, &info, nullptr);
    EXPECT_EQ(kept.localizedDescription(), "given");
    EXPECT_FALSE(kept.underlying());
}

TEST(KXErrorsTest, TheLoggedBuilderWritesOneLineWithTheUnderlyingErrorWhenThereIsOne) {
    common::log::Capture capture;
    const common::Error cause = KX_POSIX_ERROR(13, "rename of %s failed", "/a");
    (void)KXCreateError<true>("move", 7, kKXInstallerErrorDomain, 107, &cause, nullptr, "Failed to move %@", "/a");
    (void)KXCreateError<true>("wipe", 9, kKXInstallerErrorDomain, 104, nullptr, nullptr, "Input Path cannot be nil");
    EXPECT_TRUE(capture.contains("move: 7: Failed to move /a (POSIXErrorDomain:13 rename of /a failed)")) << capture.dump();
    EXPECT_TRUE(capture.contains("wipe: 9: Input Path cannot be nil")) << capture.dump();
    EXPECT_EQ(capture.count({.text = "Failed to move"}), 1u);
    // The unlogged builder writes nothing.
    (void)KX_ERROR(kKXInstallerErrorDomain, 4, nullptr, nullptr, "quiet failure");
    EXPECT_FALSE(capture.contains("quiet failure"));
}

class KXPropertyListFileTest : public testing::InstallationLibraryTest {};

TEST_F(KXPropertyListFileTest, OnlyADictionaryIsReadAndEverythingElseIsTheCorruptListError) {
    ASSERT_TRUE(KX_writeToURL({{"a", Value(1)}}, "/private/var/t.plist"));
    auto read = KX_dictionaryWithContentsOfURL("/private/var/t.plist");
    ASSERT_TRUE(read) << read.error().description();
    EXPECT_EQ(read->at("a").asInt64(), 1);

    auto array = common::plist::write(Value(common::Array{Value(1)}), common::plist::Format::Xml);
    ASSERT_TRUE(array);
    std::ofstream(host("/private/var/array.plist"), std::ios::binary)
        .write(reinterpret_cast<const char*>(array->data()), static_cast<std::streamsize>(array->size()));
    writeFile("/private/var/text.plist", "not a property list {");
    for (const char* path : {"/private/var/array.plist", "/private/var/text.plist"}) {
        SCOPED_TRACE(path);
        auto refused = KX_dictionaryWithContentsOfURL(path);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().is(common::kObjectLibraryErrorDomain, 2048));
        EXPECT_TRUE(refused.error().details().empty());
    }
    auto missing = KX_dictionaryWithContentsOfURL("/private/var/none.plist");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(KXIsPosixError(missing.error(), 2));
}

}  // namespace
}  // namespace kestor
