// The complication store service as clients meet it: one store per collection and device, shared
// by its clients; updates and removals reach every client and the disk; names that cannot name
// one folder are refused.

#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/tiklotimekitd/test/TimeKitDevice.h"

namespace tiklotimekitd::testing {
namespace {

class ComplicationServiceTest : public TimeKitDevice {
protected:
    // Path inside the store for the collection "faces" registered without a device, or the store's
    // own folder when nothing is given.
    std::filesystem::path store(const std::string& relative = "") const {
        auto base = home("ComplicationCollectionStores/GlobalStores/faces");
        return relative.empty() ? base : base / relative;
    }
};

// The first client watches while a second one writes to the same collection, so each update it
// sees must have passed through a shared store.
TEST_F(ComplicationServiceTest, ClientsOfOneCollectionShareItsStore) {
    auto first = client("complications");
    first->send("register faces - -");
    // Waiting for the load makes sure that the first client is observing before the second one
    // sends anything.
    ASSERT_TRUE(awaitEvent(*first, "load").isDictionary()) << jobLog();
    // Sent at once after registering: applied once the store has come, in order.
    auto second = client("complications");
    second->send("register faces - -");
    second->send("update com.example.provider 0 first");
    second->send("update com.example.provider 0 second");
    auto update = awaitEvent(*first, "update", {"second"});
    ASSERT_TRUE(update.isDictionary()) << jobLog();
    const auto& lines = first->lines();
    // Index of the first line holding the text, or the number of lines when it is absent. A
    // missing "first" therefore also fails the comparison below.
    auto at = [&](const char* text) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }) - lines.begin();
    };
    EXPECT_LT(at("\"text\":\"first\""), at("\"text\":\"second\""));
    EXPECT_EQ(*update.stringAt("client"), "com.example.provider");
    // The new store numbers its changes from 1, so the second update carries 2.
    EXPECT_EQ(update.int64At("seqId"), 2);
    // Family 0 is kept in the folder named ModularSmall.
    EXPECT_TRUE(std::filesystem::exists(store("Complications/com.example.provider/ModularSmall/sample-template")));
    EXPECT_EQ(readText(store("Complications/com.example.provider/ModularSmall/sample-template-sequence-id.string")), "2");
    // One store folder for the collection, however many clients.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home("ComplicationCollectionStores/GlobalStores")), {}), 1);

    // Closing one connection leaves the other served.
    first->end();
    auto third = client("complications");
    // Registers with sequence 2, which the store has already reached. The client is up to date, so
    // no load may be sent to it, as the last check confirms.
    third->send("register faces - 2");
    third->send("update com.example.other 4 third");
    EXPECT_TRUE(awaitEvent(*second, "update", {"com.example.other"}).isDictionary());
    EXPECT_EQ(count(*third, "\"event\":\"load\""), 0u);
}

// One client writes and another watches. The first half removes a real client; the second half
// sends names that would lead out of the store and checks that the files and the watcher are
// unaffected.
TEST_F(ComplicationServiceTest, RemovalsDeleteTheClientsFolderAndBadNamesTouchNothing) {
    auto writer = client("complications");
    writer->send("register faces - -");
    writer->send("update com.example.provider 0 hello");
    auto watcher = client("complications");
    watcher->send("register faces - -");
    ASSERT_TRUE(awaitEvent(*watcher, "load").isDictionary()) << jobLog();
    // Beside the store, where a name climbing out of it would land.
    writeText(home("ComplicationCollectionStores/GlobalStores/keep/file"), "keep");
    ASSERT_TRUE(writer->waitForLine({"sent", "hello"}));
    // The folder must be on disk before the removal is sent, otherwise its absence later would
    // prove nothing.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return std::filesystem::exists(store("Complications/com.example.provider")); }));
    writer->send("remove com.example.provider");
    auto removed = awaitEvent(*watcher, "remove", {"com.example.provider"});
    ASSERT_TRUE(removed.isDictionary()) << jobLog();
    // Looked at straight after the event, without waiting, so the store has to finish its work on
    // disk before it notifies observers.
    EXPECT_FALSE(std::filesystem::exists(store("Complications/com.example.provider")));
    EXPECT_NE(readText(store("deleted.plist")).find("com.example.provider"), std::string::npos);

    // From the store's Complications folder, "../../keep" leads to GlobalStores/keep, where the
    // file above was planted.
    for (const char* bad : {"../../keep", "..", "a/b"}) {
        writer->send(std::string("update ") + bad + " 0 bad");
        writer->send(std::string("remove ") + bad);
    }
    for (const char* collection : {"..", "a/b"}) {
        // A new client for each name, since a connection can register once.
        auto refused = client("complications");
        refused->send(std::string("register ") + collection + " - -");
        // Sent after a registration that yields no store, so this update has nowhere to go.
        refused->send("update com.example.provider 0 nowhere");
        EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "refusing a complication store for identifier"));
    }
    // Sent on the same connection after the bad names. Once the watcher sees it, the earlier
    // messages have been dealt with, and the checks for absence below are meaningful.
    writer->send("update com.example.last 0 last");
    ASSERT_TRUE(awaitEvent(*watcher, "update", {"com.example.last"}).isDictionary());
    EXPECT_EQ(readText(home("ComplicationCollectionStores/GlobalStores/keep/file")), "keep");
    EXPECT_EQ(count(*watcher, "\"text\":\"bad\""), 0u);
    EXPECT_FALSE(std::filesystem::exists(home("ComplicationCollectionStores/a")));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "refusing complication client \"../../keep\""));
}

}  // namespace
}  // namespace tiklotimekitd::testing
