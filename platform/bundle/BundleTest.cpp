/*
 * Tests opening bundles, calling into their executables, choosing localizations and filling
 * localized formats. The two fixtures build real bundle folders under a temporary device root, so
 * the code under test reads actual files, and preferences are set through the global domain. Each
 * test writes an Info.plist and tables first, opens the bundle and then compares lookups. One test
 * changes files between lookups to check that cached tables and localization lists follow the
 * disk. The matching and format tests need no bundle and call the free functions directly.
 */
#include "platform/bundle/Bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "common/testing/SettledFile.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/bundle/Localization.h"
#include "platform/bundle/PluginModel.h"

namespace platform::bundle {
namespace {

namespace stdfs = std::filesystem;

// Each test gets its own device root, so the bundles and preferences of one test do not reach the
// next.
class BundleTest : public ::testing::Test {
protected:
    // `infoBody` goes unescaped between the dict tags, which lets a test close the dictionary
    // early and produce a malformed list. The executable is a copy of the prebuilt test plug-in
    // under the bundle's name, and a second call with the same name overwrites it.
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

// Follows a host's whole path: the Info.plist names the initializer, the library resolves that
// name, and the call through the typed pointer must raise the counter from 0 to 1. An unknown name
// must give an error, not a null address.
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

TEST_F(BundleTest, ThisDevicesKeyVariantsTakeThePlaceOfTheirKeys) {
    // Covers a variant beside its plain key, a variant with no plain key, a variant for another
    // device and a key that is nothing but the suffix.
    auto dir = makeBundle("Variants", "<key>CFBundleIdentifier</key><string>com.tamsor.variants</string>"
                                      "<key>MinimumOSVersion</key><string>9.0</string>"
                                      "<key>MinimumOSVersion~tiklo</key><string>3.0</string>"
                                      "<key>UIDeviceFamily~other</key><integer>1</integer>"
                                      "<key>Capabilities~tiklo</key><array><string>gps</string></array>"
                                      "<key>~tiklo</key><string>bare suffix</string>");
    auto bundle = Bundle::open(dir);
    ASSERT_TRUE(bundle) << bundle.error().description();
    EXPECT_EQ(*bundle->string("MinimumOSVersion"), "3.0");
    EXPECT_FALSE(bundle->info().contains("MinimumOSVersion~tiklo"));
    EXPECT_EQ(bundle->info().find("UIDeviceFamily~other")->asInt64(), 1) << "another device's variant stays as it is";
    EXPECT_FALSE(bundle->info().contains("UIDeviceFamily"));
    EXPECT_EQ(bundle->info().find("Capabilities")->size(), 1u) << "a variant needs no plain key beside it";
    EXPECT_EQ(*bundle->string("~tiklo"), "bare suffix") << "a suffix alone names no key";
    // filteredInfo works on the resolved dictionary, so it gives 3.0, not the plain key's 9.0.
    EXPECT_EQ(bundle->filteredInfo({"MinimumOSVersion"}).find(std::string_view("MinimumOSVersion"))->second, common::Value("3.0"));
}

// Goes through the C interface by hand: the factory makes an instance, queryInterface yields the
// interface, and the function table is read from the object itself.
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
    // The query took a reference of its own, so dropping the factory's leaves a count of 1 and
    // `iface` stays usable for the install call below.
    EXPECT_EQ(pluginTable(instance)->release(instance), 1u);
    // Mirrors the start of the plug-in's table: the base entries, then install. The cast below
    // relies on this order and layout matching the plug-in's.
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
    // Wrapped by makeBundle, this body becomes an empty dict, an array and another empty dict side
    // by side, so the list does not hold one dictionary.
    const Case cases[] = {
        {"not a dictionary", "</dict><array/><dict>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Bundle::open(makeBundle("Bad", c.info)));
    }
    EXPECT_FALSE(Bundle::open(root_.path() / "System/Library/EventAgentPlugins/Missing.plugin"));
    // A bad executable name does not stop the bundle from opening, since its info can still be
    // read. The name is refused when executablePath is asked for, because joining it would lead
    // out of the bundle.
    auto noExe = Bundle::open(makeBundle("NoExe", "<key>CFBundleExecutable</key><string>../../evil</string>"));
    ASSERT_TRUE(noExe);
    EXPECT_FALSE(noExe->executablePath());
}

// Starts from modes that pass, then spoils one thing at a time and puts it back, so each refusal
// can only come from the item just changed. The modes are set explicitly because those of newly
// made files depend on the umask.
TEST_F(BundleTest, RootOnlyOwnershipRefusesBundlesOthersCanWrite) {
    auto dir = makeBundle("Owned", "<key>CFBundleExecutable</key><string>Owned</string>");
    ::chmod(dir.parent_path().c_str(), 0755);
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "Info.plist").c_str(), 0644);
    ::chmod((dir / "Owned").c_str(), 0755);
    // Changing a file's owner to another user, as done below, needs root, and the files made here
    // must belong to root to pass at all.
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root, as the platform's daemons do";
    EXPECT_TRUE(Bundle::open(dir, Ownership::RootOnly));
    ::chown((dir / "Info.plist").c_str(), 501, 501);
    EXPECT_FALSE(Bundle::open(dir, Ownership::RootOnly));
    ::chown((dir / "Info.plist").c_str(), 0, 0);
    ::chmod(dir.parent_path().c_str(), 0777);
    // The bundle itself is untouched here. Write access to the folder holding it is enough to
    // rename it away and put another in its place.
    EXPECT_FALSE(Bundle::open(dir, Ownership::RootOnly));
    ::chmod(dir.parent_path().c_str(), 0755);
    ::chmod((dir / "Owned").c_str(), 0775);
    // Mode 0775 adds only the group's write bit, which is already too much even though the owner
    // is still root.
    EXPECT_FALSE(Bundle::open(dir, Ownership::RootOnly));
}

// Writes the table as an XML property list. A failed ASSERT here leaves only this helper, so the
// calling test records the failure but carries on.
void writeTable(const stdfs::path& bundle, const std::string& localization, const std::string& table,
                common::Dictionary strings) {
    auto bytes = common::plist::writeXml(common::Value(std::move(strings)));
    ASSERT_TRUE(bytes);
    stdfs::create_directories(bundle / (localization + ".lproj"));
    ASSERT_TRUE(common::fs::writeFileAtomically(bundle / (localization + ".lproj") / (table + ".strings"), *bytes));
}

// `expected` is the required start of the result, not the whole of it: for "en-GB" the list must
// begin with en_GB, then en, and may go on. The names mix "-" and "_" to show that both spellings
// match.
TEST(LocalizationTest, ThePreferenceThatFitsFirstChoosesTheLocalizations) {
    const std::vector<std::string> available{"de", "en", "en_GB", "fr", "pt-BR", "zh_TW"};
    struct Case {
        std::vector<std::string> preferences;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"fr"}, {"fr"}},
        {{"xx", "de-AT"}, {"de"}},
        {{"en-GB"}, {"en_GB", "en"}},
        {{"pt"}, {"pt-BR"}},
        {{"zh-Hant-TW"}, {"zh_TW"}},
        {{"xx"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.preferences));
        auto chosen = localizationsForPreferences(available, c.preferences);
        // Keeps std::equal below from reading past the end of `chosen`, and makes an empty
        // expectation mean exactly empty, which a prefix comparison alone would let pass.
        ASSERT_FALSE(chosen.size() < c.expected.size() || (c.expected.empty() && !chosen.empty()))
            << ::testing::PrintToString(chosen);
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), chosen.begin())) << ::testing::PrintToString(chosen);
    }
}

// The French table lacks OnlyEnglish and the English bundle folder has no InfoPlist table; the
// fallbacks checked below depend on those gaps.
TEST_F(BundleTest, LocalizedStringsFollowThePreferredLanguagesThenTheDevelopmentRegion) {
    const stdfs::path dir = makeBundle("Strings", "<key>CFBundleDevelopmentRegion</key><string>en</string>"
                                                  "<key>CFBundleName</key><string>Plain</string>"
                                                  "<key>Other</key><string>x</string>");
    writeTable(dir, "en", "Localizable", {{"Title", "Cannot download %@"}, {"OnlyEnglish", "English"}});
    writeTable(dir, "fr", "Localizable", {{"Title", "Téléchargement impossible de %@"}});
    writeTable(dir, "fr", "InfoPlist", {{"CFBundleName", "Nom"}, {"Other", "y"}});
    // Shows that "Base" is left out of the localizations, although its folder ends in ".lproj"
    // like the others.
    stdfs::create_directories(dir / "Base.lproj");
    auto bundle = Bundle::open(dir);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en", "fr"}));

    // With nothing preferred, the text comes through the development region, en.
    EXPECT_EQ(bundle->localizedString("Title", "", "Localizable"), "Cannot download %@");  // no preference set
    auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
    ASSERT_TRUE(global && global->setValue(kPreferredLanguagesKey, common::Array{"fr-CA", "en"}));
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"fr-CA", "en"}));
    // "fr-CA" has no folder of its own and fits fr. The next line asks for a key that fr lacks and
    // must get the English text, not the key.
    EXPECT_EQ(bundle->localizedString("Title", "", "Localizable"), "Téléchargement impossible de %@");
    EXPECT_EQ(bundle->localizedString("OnlyEnglish", "", "Localizable"), "English");
    EXPECT_EQ(bundle->localizedString("Missing", "", "Localizable"), "Missing");
    EXPECT_EQ(bundle->localizedString("Missing", "fallback", "Localizable"), "fallback");
    EXPECT_EQ(bundle->localizedString("Title", "", "NoSuchTable"), "Title");

    // An absent key is dropped without an error, and the value is the Info.plist's own "Plain"
    // even though French is preferred by now.
    EXPECT_EQ(bundle->filteredInfo({"CFBundleName", "Absent"}), (common::Dictionary{{"CFBundleName", "Plain"}}));
    // "Other" is in the French table as well but was not asked for, so it must not appear.
    EXPECT_EQ(bundle->localizedFilteredInfo({"CFBundleName"}, "fr_FR"), (common::Dictionary{{"CFBundleName", "Nom"}}));
    EXPECT_EQ(bundle->localizedFilteredInfo({"CFBundleName"}, "en_US"), std::nullopt);  // no InfoPlist table
    // French is still the first preferred language here, so the locale identifier does not follow
    // that list.
    EXPECT_EQ(currentLocaleIdentifier(), "en_US");
}

}  // namespace
}  // namespace platform::bundle

namespace platform::bundle {
namespace {

// Provides an app bundle with three localizations and no executable, which is enough for resource
// and string lookups.
class BundleResourcesTest : public ::testing::Test {
protected:
    // Also called directly by the test that changes files, so it must work on a tree that already
    // exists. It rewrites its own files but removes nothing.
    void SetUp() override {
        dir_ = root_.path() / "Applications/Sample.app";
        std::filesystem::create_directories(dir_);
        writeFile("Info.plist", plist("<key>CFBundleIdentifier</key><string>com.tamsor.sample</string>"
                                      "<key>CFBundleDevelopmentRegion</key><string>en</string>"));
        writeStrings("en", "<key>HELLO</key><string>Hello</string><key>BRASK_%@_%@</key><string>%@ %@</string>");
        writeStrings("fr", "<key>HELLO</key><string>Bonjour</string>");
        writeStrings("zh-Hant", "<key>HELLO</key><string>你好</string>");
        // Picture.png exists both in en.lproj and at the top, so a lookup shows which place wins;
        // Movie.mov exists only at the top and shows the fallback.
        writeFile("en.lproj/Picture.png", "png");
        writeFile("Picture.png", "top");
        writeFile("Movie.mov", "movie");
    }
    static std::string plist(const std::string& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
    }
    void writeFile(const std::string& relative, const std::string& content) {
        std::filesystem::create_directories((dir_ / relative).parent_path());
        std::ofstream(dir_ / relative) << content;
    }
    void writeStrings(const std::string& language, const std::string& body) {
        writeFile(language + ".lproj/Localizable.strings", plist(body));
    }
    // Replaces the whole list, best language first. Bundles that are already open see it, since
    // lookups read the preferences anew.
    void setLanguages(common::Array languages) {
        auto global = common::prefs::Preferences::forDomain(common::prefs::kGlobalDomain);
        ASSERT_TRUE(global);
        ASSERT_TRUE(global->setValue(kPreferredLanguagesKey, common::Value(std::move(languages))));
    }
    common::testing::TempDeviceRoot root_;
    std::filesystem::path dir_;
};

TEST_F(BundleResourcesTest, StringsComeFromThePreferredOrANamedLanguage) {
    auto bundle = Bundle::open(dir_);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en", "fr", "zh-Hant"}));
    EXPECT_EQ(bundle->localizedString("HELLO"), "Hello");  // no preference: English
    setLanguages({"fr-CA", "en"});
    // Only the first preference that fits counts: "fr-CA" gives fr, and the "en" after it adds
    // nothing.
    EXPECT_EQ(bundle->preferredLocalizations(), std::vector<std::string>{"fr"});
    EXPECT_EQ(bundle->localizedString("HELLO"), "Bonjour");
    EXPECT_EQ(bundle->localizedStringForLanguage("HELLO", "", "Localizable", "zh-HK"), "你好");
    // English has this key and is the development region, yet the key itself comes back: a lookup
    // for a named language uses neither the region nor the wearer's preferences.
    EXPECT_EQ(bundle->localizedStringForLanguage("HELLO", "", "Localizable", "ja"), "HELLO");  // no fallback
}

TEST_F(BundleResourcesTest, ResourcesPreferTheLocalizationAndStayInsideTheBundle) {
    auto bundle = Bundle::open(dir_);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->pathForResource("Picture", "png"), dir_ / "en.lproj/Picture.png");
    EXPECT_EQ(bundle->pathForResource("Movie", "mov"), dir_ / "Movie.mov");
    EXPECT_EQ(bundle->pathForResource("Missing", "png"), std::nullopt);
    // This path would lead back to the existing Movie.mov, so the empty result comes from the
    // slash in the name and not from a missing file.
    EXPECT_EQ(bundle->pathForResource("../Sample.app/Movie", "mov"), std::nullopt);
    EXPECT_EQ(bundle->pathForResource("Movie", "mov", ".."), std::nullopt);
}

// The process keeps each bundle's localization list and parsed tables; a table or folder
// changed on disk is still seen by the next lookup, whether it had settled or was written a
// moment before.
TEST_F(BundleResourcesTest, ChangedTablesAndLocalizationsAreSeenAtTheNextLookup) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string hello;                       // localizedString("HELLO") after the change
        std::vector<std::string> localizations;  // after the change
    };
    const std::filesystem::path english = dir_ / "en.lproj/Localizable.strings";
    const std::vector<std::string> all{"en", "fr", "zh-Hant"};
    // Must stay the same as the English table SetUp writes, because the in-place case patches this
    // text and relies on an equal length.
    const std::string original = plist("<key>HELLO</key><string>Hello</string><key>BRASK_%@_%@</key><string>%@ %@</string>");
    const Case cases[] = {
        {"table replaced by rename",
         [&] { ASSERT_TRUE(common::fs::writeFileAtomically(english, plist("<key>HELLO</key><string>Hi</string>"))); },
         "Hi", all},
        {"table rewritten in place, same size, times put back",
         [&] {
             // "Hello" and "Howdy" are both five bytes, and the write goes into the existing file,
             // so inode, size and modification time all end up as before. A cache that compared
             // only those would keep serving "Hello".
             struct stat before{};
             ASSERT_EQ(::stat(english.c_str(), &before), 0);
             std::string text = original;
             // The search is case-sensitive, so it passes over the key HELLO and hits the value.
             text.replace(text.find("Hello"), 5, "Howdy");
             const int fd = ::open(english.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, text.data(), text.size(), 0), ssize_t(text.size()));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             // Puts back the access and modification times. The change time cannot be set this
             // way; the kernel moves it forward, which leaves a trace of the rewrite.
             EXPECT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         },
         "Howdy", all},
        {"table removed", [&] { ASSERT_TRUE(std::filesystem::remove(english)); }, "HELLO", all},
        {"localization added",
         [&] { std::filesystem::create_directories(dir_ / "de.lproj"); }, "Hello", {"de", "en", "fr", "zh-Hant"}},
        {"localization removed", [&] { std::filesystem::remove_all(dir_ / "zh-Hant.lproj"); }, "Hello", {"en", "fr"}},
    };
    // Runs each case on files written a moment ago and on files left until they settle, as a
    // timestamp alone may not tell apart two writes that are close together.
    for (const bool settled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (settled ? ", settled" : ", fresh"));
            SetUp();
            // Left behind by the "localization added" case; SetUp would not remove it, and the
            // list check before the change would fail.
            std::filesystem::remove_all(dir_ / "de.lproj");
            writeFile("en.lproj/Localizable.strings", original);
            if (settled) {
                ASSERT_TRUE(common::testing::waitUntilSettled(english));
                ASSERT_TRUE(common::testing::waitUntilSettled(dir_));
            }
            auto bundle = Bundle::open(dir_);
            ASSERT_TRUE(bundle);
            // These two lookups also fill the caches. Without them the change would be met by an
            // empty cache and prove nothing about stale entries.
            ASSERT_EQ(bundle->localizations(), all);
            ASSERT_EQ(bundle->localizedString("HELLO"), "Hello");
            c.change();
            EXPECT_EQ(bundle->localizations(), c.localizations);
            EXPECT_EQ(bundle->localizedString("HELLO"), c.hello);
            // A newly opened bundle shares the process-wide table cache, so it must see the change
            // as well.
            EXPECT_EQ(Bundle::open(dir_)->localizedString("HELLO"), c.hello);
        }
    }
}

// The regional names have no folder here and must be matched by script: zh-TW and zh-HK imply
// Traditional, zh-CN Simplified. "de" fits nothing, so the second preference, fr-CH, decides. Only
// the front of the list is compared.
TEST(LocalizationMatchingTest, IcuFillsInScriptsAndRegions) {
    const std::vector<std::string> available = {"en", "fr", "zh-Hans", "zh-Hant"};
    struct Case {
        std::vector<std::string> preferences;
        std::optional<std::string> best;
    } const cases[] = {
        {{"zh-TW"}, "zh-Hant"}, {{"zh-HK"}, "zh-Hant"}, {{"zh-CN"}, "zh-Hans"}, {{"de", "fr-CH"}, "fr"}, {{"ja"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto chosen = localizationsForPreferences(available, c.preferences);
        EXPECT_EQ(chosen.empty() ? std::nullopt : std::optional<std::string>(chosen.front()), c.best)
            << ::testing::PrintToString(c.preferences);
    }
}

// The last three cases each fail in a different way: too few arguments, an argument left unused,
// and a conversion other than "%@". All give the key back, never a half-filled text.
TEST(LocalizedFormatTest, ArgumentsFillTheConversionsOrTheKeyComesBack) {
    EXPECT_EQ(formatLocalized("%@ %@", {"Wrist", "1234"}, "BRASK_%@_%@"), "Wrist 1234");
    // Numbers count from 1, so "%2$@" takes "b"; "%%" prints one percent sign and uses no
    // argument.
    EXPECT_EQ(formatLocalized("%2$@ then %1$@ 100%%", {"a", "b"}, "K"), "b then a 100%");
    EXPECT_EQ(formatLocalized("no conversions", {}, "K"), "no conversions");
    EXPECT_EQ(formatLocalized("%@ %@", {"only one"}, "K"), "K");
    EXPECT_EQ(formatLocalized("%@", {"one", "two"}, "K"), "K");
    EXPECT_EQ(formatLocalized("%d", {"1"}, "K"), "K");
}

}  // namespace
}  // namespace platform::bundle
