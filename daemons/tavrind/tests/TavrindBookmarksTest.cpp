// Bookmarks through the service: their addresses become the web content filter's allowed URLs,
// labelled stashes come back, and the filter's configuration follows.

#include "daemons/tavrind/tests/TavrindTestSupport.h"
#include "platform/profiles/Bookmarks.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"

namespace tavrind::testing {
namespace {

using common::Array;
using common::Dictionary;

Value bookmark(const char* address, std::optional<const char*> title = std::nullopt) {
    Dictionary d{{std::string(profiles::kWCFAddressKey), Value(address)}};
    if (title) d[std::string(profiles::kWCFPageTitleKey)] = Value(*title);
    return Value(std::move(d));
}

class TavrindBookmarksTest : public TavrindDeviceTest {
protected:
    void SetUp() override {
        TavrindDeviceTest::SetUp();
        boot();
        client_ = probe("tavrin-bookmarks", {{std::string(profiles::kSetEntitlement), Value(Array{Value("UserSettings"), Value("Corsal")})}});
        startDaemon(client_);
    }
    // The allowed URLs the user's settings hold.
    std::optional<Array> allowed() const {
        auto settings = common::plist::readFile(device_->host(profiles::kSystemUserSettingsFilePath));
        if (!settings || !settings->dictionary()) return std::nullopt;
        return profiles::featureValues(*settings->dictionary(), profiles::Category::Intersection, profiles::kFeatureWebContentFilterWhitelistedURLs);
    }
    Value ok() const { return Value(Array{Value()}); }

    std::string client_;
};

TEST_F(TavrindBookmarksTest, AddressesBecomeAllowedURLsOnceEachAndStashesComeBack) {
    ASSERT_EQ(reply(client_, {profiles::kAddBookmark, {bookmark("https://a.example", "A")}}), ok());
    EXPECT_EQ(allowed(), (Array{Value("https://a.example")}));
    // The filter lists the bookmark among the allowed sites.
    auto configuration = common::plist::readFile(device_->host(profiles::kWebContentFilterOutputPath));
    ASSERT_TRUE(configuration) << daemonLog();
    EXPECT_EQ(configuration->boolAt("whitelistEnabled"), true);
    EXPECT_EQ(*configuration->find("siteWhitelist"), Value(Array{bookmark("https://a.example", "A")}));
    // Every process may read the public copy of the effective settings: it holds the switches,
    // not the allowed addresses.
    auto open = common::plist::readFile(device_->host(profiles::kPublicEffectiveUserSettingsFilePath));
    ASSERT_TRUE(open && open->dictionary());
    EXPECT_TRUE(open->find(profiles::kRestrictedBoolKey));
    EXPECT_FALSE(open->find(profiles::kIntersectionKey));

    // Adding an equal bookmark keeps the list as it was.
    ASSERT_EQ(reply(client_, {profiles::kAddBookmark, {bookmark("https://a.example", "A")}}), ok());
    EXPECT_EQ(profiles::BookmarkManager::shared().userBookmarks().size(), 1u);

    const Value two(Array{bookmark("https://b.example"), bookmark("https://a.example", "A"), bookmark("https://a.example", "Again"),
                          Value(Dictionary{{"pageTitle", Value("no address")}})});
    ASSERT_EQ(reply(client_, {profiles::kSetUserBookmarks, {two}}), ok());
    EXPECT_EQ(allowed(), (Array{Value("https://a.example"), Value("https://b.example")})) << "two bookmarks with one address";
    EXPECT_EQ(profiles::BookmarkManager::shared().userBookmarks().size(), 3u) << "the one without an address is skipped";

    ASSERT_EQ(reply(client_, {profiles::kStashUserBookmarks, {Value(Array{bookmark("https://c.example")}), Value("work")}}), ok());
    EXPECT_EQ(allowed(), (Array{Value("https://c.example")}));
    ASSERT_EQ(reply(client_, {profiles::kUnstashUserBookmarks, {Value("work")}}), ok());
    EXPECT_EQ(allowed(), (Array{Value("https://a.example"), Value("https://b.example")}));
    EXPECT_EQ(profiles::BookmarkManager::shared().userBookmarks().size(), 3u);
    // A stash is taken back once.
    ASSERT_EQ(reply(client_, {profiles::kUnstashUserBookmarks, {Value("work")}}), ok());
    EXPECT_EQ(profiles::BookmarkManager::shared().userBookmarks().size(), 3u);
}

// A built-in web content filter's profile permits its own sites: among the allowed addresses they
// reach the filter's site list with the profile's titles, over the user's bookmark of the same
// address; entries without an address are skipped.
TEST_F(TavrindBookmarksTest, ABuiltInFiltersPermittedBookmarksJoinTheSiteList) {
    ASSERT_EQ(reply(client_, {profiles::kSetUserBookmarks, {Value(Array{bookmark("https://p.example", "Mine"), bookmark("https://q.example", "Q")})}}),
              ok());
    const Dictionary filter{{"PayloadType", "com.tamsor.webcontent-filter"}, {"PayloadIdentifier", "com.example.filter.payload"},
                            {"PayloadUUID", "FILTER-1"}, {"PayloadVersion", Value::int64(1)}, {"FilterType", "BuiltIn"},
                            {std::string(profiles::kWebContentFilterWhitelistedBookmarksKey),
                             Array{Value(Dictionary{{"URL", "https://p.example"}, {"Title", "From the profile"}}),
                                   Value(Dictionary{{"Title", "No address"}}), Value(Dictionary{{"URL", ""}, {"Title", "Empty"}})}}};
    const Dictionary filterProfile{{"PayloadType", "Configuration"}, {"PayloadIdentifier", "com.example.filter"},
                                   {"PayloadUUID", "FILTER-PROFILE"}, {"PayloadDisplayName", "Filter"}, {"PayloadVersion", Value::int64(1)},
                                   {"PayloadContent", Array{Value(filter)}}};
    const auto path = device_->root() / "filter.mobileconfig";
    ASSERT_TRUE(common::fs::writeFileAtomically(path, *common::plist::write(Value(filterProfile), common::plist::Format::Xml), 0644));
    const std::string installer = probe("tavrin-filter-installer", {{std::string(profiles::kConfigurationProfilesEntitlement),
                                                                      Value(Array{Value("SilentNonUIInstallation")})}});
    ASSERT_EQ(reply(installer, {profiles::kInstallProfileData, {Value("@data:" + path.string()), Value(false), Value(Dictionary{})}}),
              Value(Array{Value("com.example.filter"), Value()}));

    auto configuration = common::plist::readFile(device_->host(profiles::kWebContentFilterOutputPath));
    ASSERT_TRUE(configuration);
    EXPECT_EQ(*configuration->find("siteWhitelist"), Value(Array{bookmark("https://p.example", "From the profile"), bookmark("https://q.example", "Q")}))
        << daemonLog();
}

// A restriction that permits sites may title them, index by index: the titles reach the filter's
// site list only when both lists are as long.
TEST_F(TavrindBookmarksTest, ARestrictionsPermittedURLsTakeItsTitlesWhenTheListsPair) {
    const std::string owner = probe("tavrin-filter-client", {{std::string(profiles::kSetEntitlement), Value(Array{Value("ClientRestrictions")})}},
                                    "com.example.filter");
    const auto lists = [](Array titles) {
        return Value(Dictionary{{std::string(profiles::kIntersectionKey),
                                 Dictionary{{std::string(profiles::kFeatureWebContentFilterWhitelistedURLs),
                                             Dictionary{{"values", Array{Value("https://p.example"), Value("https://q.example")}}}},
                                            {std::string(profiles::kFeatureWebContentFilterWhitelistedBookmarks), Dictionary{{"values", std::move(titles)}}}}}});
    };
    const struct {
        const char* name;
        Array titles;
        Array sites;
    } cases[] = {
        {"paired", {Value("P"), Value("Q")}, {bookmark("https://p.example", "P"), bookmark("https://q.example", "Q")}},
        {"one title short", {Value("P")}, {}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(reply(owner, clientTruth(lists(c.titles), "UUID-FILTER")), Value(Array{Value(true), Value(true), Value()})) << c.name;
        auto configuration = common::plist::readFile(device_->host(profiles::kWebContentFilterOutputPath));
        ASSERT_TRUE(configuration) << c.name;
        EXPECT_EQ(*configuration->find("siteWhitelist"), Value(c.sites)) << c.name << daemonLog();
        ASSERT_EQ(reply(owner, clientTruth(Value(Dictionary{}), "UUID-FILTER")), Value(Array{Value(true), Value(true), Value()})) << c.name;
    }
}

TEST_F(TavrindBookmarksTest, BookmarkRequestsNeedTheirSettingsRights) {
    const std::string reader = probe("tavrin-no-bookmarks", {{std::string(profiles::kSetEntitlement), Value(Array{Value("UserSettings")})}});
    const Value refused = reply(reader, {profiles::kSetUserBookmarks, {Value(Array{bookmark("https://a.example")})}});
    EXPECT_EQ(errorOf(profiles::kSetUserBookmarks, refused)->code(), profiles::kXPCErrorLacksEntitlement);
    EXPECT_EQ(allowed(), std::nullopt);
}

}  // namespace
}  // namespace tavrind::testing
