// Link clusters as the phone wants them and as the store holds them, and the reclusterizer
// making the store's groups match after a save.

#include "daemons/contactferryd/sync/LinkClusters.h"

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "common/testing/TempDeviceRoot.h"

namespace contactferryd {
namespace {

std::shared_ptr<contactferry::ABSPBLinkTo> link(std::string to, bool image, bool name) {
    auto l = std::make_shared<contactferry::ABSPBLinkTo>();
    l->setToGuid(std::move(to));
    l->setIsImage(image);
    l->setIsName(name);
    return l;
}

class LinkClustersTest : public ::testing::Test {
protected:
    void SetUp() override {
        save([](contacts::SaveRequest& r) {
            for (const char* id : {"A", "B", "C", "D"}) {
                contacts::Contact c;
                c.identifier = id;
                c.familyName = std::string("F") + id;
                r.addContact(c);
            }
        });
    }
    // A save through the shared interface: the reclusterizer runs after it.
    void save(const std::function<void(contacts::SaveRequest&)>& fill) {
        ABSContactsInterface::sharedInstance().mutateSync([&](contacts::ContactStore&, contacts::SaveRequest& r) {
            fill(r);
            return false;
        });
    }
    // A save that leaves every contact as it was (an empty request saves nothing): the
    // reclusterizer runs after it.
    void saveNothing() {
        save([](contacts::SaveRequest& r) {
            contacts::Contact passing;
            passing.identifier = "PASSING";
            r.addContact(passing);
            r.deleteContact("PASSING");
        });
    }
    contacts::Contact unified(const std::string& id) {
        std::optional<contacts::Contact> found;
        ABSContactsInterface::sharedInstance().accessSync([&](contacts::ContactStore& s) { found = *s.unifiedContact(id); });
        return found.value_or(contacts::Contact{});
    }
    std::vector<contacts::Contact> stored() {
        std::vector<contacts::Contact> all;
        ABSContactsInterface::sharedInstance().accessSync([&](contacts::ContactStore& s) { all = *s.fetch({.unifyResults = false}); });
        return all;
    }

    common::testing::TempDeviceRoot root_;
    ABSContactsReclusterizer& reclusterizer_ = ABSContactsReclusterizer::sharedInstance();
};

TEST_F(LinkClustersTest, TheWantedClusterGivesUnclaimedPreferencesToTheContactItself) {
    EXPECT_TRUE(ABSContactsLinkCluster::fromLinks({}, "A")->isNull());
    auto wanted = ABSContactsLinkCluster::fromLinks({link("B", false, true), link("C", true, false)}, "A");
    EXPECT_EQ(wanted->clusterDictionary(), (std::map<std::string, int>{{"A", 0}, {"B", 2}, {"C", 1}}));
    auto alone = ABSContactsLinkCluster::fromLinks({link("B", false, false)}, "A");
    EXPECT_EQ(alone->clusterDictionary(), (std::map<std::string, int>{{"A", 3}, {"B", 0}}));
    EXPECT_EQ(ABSContactsLinkCluster::null()->description(), "<ABSContactsLinkClusterNullInstance>");
}

TEST_F(LinkClustersTest, AfterASaveTheStoresGroupIsMadeAsThePhoneWantsIt) {
    reclusterizer_.stashCluster(ABSContactsLinkCluster::fromLinks({link("C", false, false)}, "A"), "LINK-A");
    // A later stash for the same identifier replaces the earlier one.
    reclusterizer_.stashCluster(ABSContactsLinkCluster::fromLinks({link("B", false, true), link("C", true, false)}, "A"), "LINK-A");
    common::log::Capture capture;
    save([](contacts::SaveRequest& r) { r.deleteContact("D"); });
    const contacts::Contact group = unified("LINK-A");
    EXPECT_EQ(group.identifier, "LINK-A");
    ASSERT_EQ(group.linkedContacts.size(), 3u);
    for (const contacts::Contact& m : group.linkedContacts) {
        EXPECT_EQ(m.isPreferredForName, m.identifier == "B") << m.identifier;
        EXPECT_EQ(m.isPreferredForImage, m.identifier == "C") << m.identifier;
    }
    EXPECT_TRUE(capture.contains("Starting link cluster processing for 1 clusters."));
    EXPECT_TRUE(capture.contains("Completed link cluster processing."));
    EXPECT_EQ(capture.count({.text = "Starting link cluster processing"}), 1u);

    // The same cluster again: nothing to change, nothing saved.
    const auto before = stored();
    reclusterizer_.stashCluster(ABSContactsLinkCluster::fromLinks({link("B", false, true), link("C", true, false)}, "A"), "LINK-A");
    saveNothing();
    EXPECT_EQ(stored(), before);
}

TEST_F(LinkClustersTest, AClusterNamingAMissingContactIsDroppedAndANullOneUnlinks) {
    save([](contacts::SaveRequest& r) { r.linkContact("B", "A"); });
    const auto before = stored();
    reclusterizer_.stashCluster(ABSContactsLinkCluster::fromLinks({link("Z", false, false)}, "C"), "LINK-C");
    saveNothing();
    EXPECT_EQ(stored(), before);

    // The phone says A is linked to nothing: its group goes; D, in none, stays as it is.
    reclusterizer_.stashCluster(ABSContactsLinkCluster::null(), "A");
    reclusterizer_.stashCluster(ABSContactsLinkCluster::null(), "D");
    saveNothing();
    for (const contacts::Contact& c : stored()) EXPECT_FALSE(c.linkIdentifier) << c.identifier;
}

}  // namespace
}  // namespace contactferryd
