// The collection service as clients meet it: registration and catching up, changes that reach
// every client, requests sent before the store was ready, resource directories and who may
// hand them over.

#include <gtest/gtest.h>

#include "daemons/tiklotimekitd/test/TimeKitDevice.h"

namespace tiklotimekitd::testing {
namespace {

// Drives the collection service from outside: separate client processes take text commands and
// print one line per event, and the tests judge the service by those lines, by the daemon's log
// and by the files left on the device. The base fixture supplies the device and the clients; this
// class adds the means to compare the order in which events arrived.
class CollectionServiceTest : public TimeKitDevice {
protected:
    // Finds the first line that holds all the given texts, in whatever order they stand within it.
    // A miss yields SIZE_MAX, which makes EXPECT_LT fail when the missing line is on the left but
    // pass when it is on the right, so the right-hand line of the last comparison must be known to
    // exist.
    std::size_t lineIndex(ClockFaceClient& process, const std::vector<std::string>& texts) {
        auto lines = process.lines();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            bool all = true;
            for (const std::string& t : texts) all = all && lines[i].find(t) != std::string::npos;
            if (all) return i;
        }
        return SIZE_MAX;
    }
};

TEST_F(CollectionServiceTest, ClientsCatchUpByTheirNumberAndHearEachOthersChanges) {
    completeInitialSync();
    auto [a, loadA] = libraryClient();
    auto [b, loadB] = libraryClient();
    EXPECT_EQ(uuidsOf(loadA), uuidsOf(loadB));
    auto seq = loadA.int64At("seqId");
    ASSERT_TRUE(seq);

    // Registering with the current number brings nothing.
    auto current = client("collections");
    // The last argument is the sequence number the client claims to have; "-" in its place, as in
    // the tests below, claims none.
    current->send("register LibraryFaces - " + std::to_string(*seq));
    // An event that never comes cannot be waited for. The answered flush shows that the
    // registration was handled, so a load count of zero means something.
    ASSERT_TRUE(flush(*current, "nothing"));
    EXPECT_EQ(count(*current, "\"event\":\"load\""), 0u);

    // A's selection reaches B and the client that registered with the number.
    const std::string picked = uuidsOf(loadA).back();
    a->send("select " + picked);
    EXPECT_TRUE(awaitEvent(*b, "select", {picked}).isDictionary());
    EXPECT_TRUE(awaitEvent(*current, "select", {picked}).isDictionary());
    // Still the one load from registering: the selection travelled as its own event and did not
    // make the collection reload.
    EXPECT_EQ(count(*a, "\"event\":\"load\""), 1u);
}

TEST_F(CollectionServiceTest, RequestsSentBeforeTheStoreIsReadyApplyAfterRegistrationInOrder) {
    // Without the phone's initial sync the library waits in curation.
    auto early = client("collections");
    // A fresh UUID belongs to no face yet, so the select below names a face that is added only
    // afterwards. Sorting or merging the waiting requests would show up as a changed event order.
    const std::string added = common::Uuid::random().string();
    early->send("register LibraryFaces - -");
    early->send("select " + added);
    early->send("add " + added + " 2");
    early->send("flush early");
    // Proves that the daemon has reached the waiting state; without it the zero count below could
    // merely mean that the daemon had not started yet.
    ASSERT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "Waiting for YPS to notify us that initial sync is done"));
    EXPECT_EQ(count(*early, "\"event\":\"load\""), 0u);
    completeInitialSync();
    ASSERT_TRUE(early->waitForLine({"flushed", "early"})) << jobLog();
    std::size_t load = lineIndex(*early, {"\"event\":\"load\""});
    std::size_t select = lineIndex(*early, {"\"event\":\"select\"", added});
    std::size_t add = lineIndex(*early, {"\"event\":\"add\"", added});
    std::size_t flushed = lineIndex(*early, {"\"event\":\"flushed\""});
    // The three comparisons chain load, select, add and flushed. Each of the first three stands
    // once on the left, so a missing one (SIZE_MAX) fails the test, and the flush answer was
    // already awaited above.
    EXPECT_LT(load, select);
    EXPECT_LT(select, add);
    EXPECT_LT(add, flushed);
}

TEST_F(CollectionServiceTest, AClientWithoutTheEntitlementIsRefusedAtTheDoor) {
    completeInitialSync();
    // The second argument leaves out the entitlement; otherwise the client behaves like the
    // others.
    auto outsider = client("collections", false);
    outsider->send("register LibraryFaces - -");
    // The service closes the connection; to the client the service went away.
    EXPECT_TRUE(outsider->waitForLine({"\"event\":\"interrupted\""}));
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "refusing a client without the com.tamsor.tiklotimekit.collections.client entitlement"));
    EXPECT_EQ(count(*outsider, "\"event\":\"load\""), 0u);
}

TEST_F(CollectionServiceTest, ResourceDirectoriesAreCopiedFromTheClientsOwnFoldersOnly) {
    completeInitialSync();
    auto [faces, load] = libraryClient();
    const std::string photos = "/private/var/mobile/tmp/client-photos";
    writeText(device_.host(photos + "/image.jpg"), "jpeg");
    const std::string uuid = common::Uuid::random().string();
    faces->send("add " + uuid + " 22 " + photos);
    auto added = awaitEvent(*faces, "add", {uuid});
    const std::string* installed = added.find("face") ? added.find("face")->stringAt("resourceDirectory") : nullptr;
    ASSERT_TRUE(installed) << jobLog();
    const std::string resources = std::string(platform::clockface::kHomeDirectory) + "/CollectionStores/GlobalStores/LibraryFaces/Resources/";
    // rfind with position 0 matches only at the start, so this is a prefix test. What follows the
    // prefix must parse as a UUID, which puts the copy directly under Resources in a folder of its
    // own.
    ASSERT_EQ(installed->rfind(resources, 0), 0u) << *installed;
    EXPECT_TRUE(common::Uuid::parse(installed->substr(resources.size())));
    EXPECT_EQ(readText(device_.host(*installed + "/image.jpg")), "jpeg");
    // The link holds the path as the device sees it, so it is compared with the reported path and
    // not with its host translation.
    EXPECT_EQ(std::filesystem::read_symlink(library("Faces/" + uuid + "/Resources")).string(), *installed);
    EXPECT_TRUE(std::filesystem::exists(device_.host(photos + "/image.jpg")));

    // Cleared: the link goes at once, the old directory once every observer has acknowledged.
    faces->send("hold-acks");
    faces->send("resources " + uuid + " -");
    ASSERT_TRUE(awaitEvent(*faces, "resources", {uuid}).isDictionary());
    // symlink_status looks at the link itself. A plain exists would follow it and report a
    // dangling link as gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(library("Faces/" + uuid + "/Resources"))));
    ASSERT_TRUE(flush(*faces, "cleared"));
    // With acknowledgements held back, even a completed flush must leave the old directory in
    // place, as an observer may still be reading from it.
    EXPECT_TRUE(std::filesystem::exists(device_.host(*installed)));
    faces->send("release-acks");
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !std::filesystem::exists(device_.host(*installed)); }));

    // A folder passed as a descriptor is taken; by path it must lie in the client's own folders.
    faces->send("resources " + uuid + " " + photos + " fd");
    ASSERT_TRUE(awaitEvent(*faces, "resources", {uuid, resources}).isDictionary());
    writeText(device_.host("/private/var/root/secrets/key"), "secret");
    std::filesystem::create_directory_symlink(device_.host("/private/var/root/secrets"), device_.host(photos + "-link"));
    // Three ways to name the same outside folder: directly, through a link beside the client's
    // folder, and through ".." steps, where /private/var/mobile/tmp/../../root/secrets resolves to
    // /private/var/root/secrets.
    for (const std::string& refused : {std::string("/private/var/root/secrets"), photos + "-link", std::string("/private/var/mobile/tmp/../../root/secrets")})
        faces->send("resources " + uuid + " " + refused);
    ASSERT_TRUE(flush(*faces, "refused"));
    // The two events are the clearing and the folder passed as a descriptor; none of the three
    // refused paths may add another.
    EXPECT_EQ(count(*faces, "\"event\":\"resources\""), 2u);
    EXPECT_TRUE(device_.waitForLogLine(device_.jobLog(kJob), "refusing a resource directory"));
}

TEST_F(CollectionServiceTest, AnUnsetLibraryIsRestoredFromTheBackupWithoutDefaults) {
    completeInitialSync();
    std::vector<std::string> uuids;
    {
        auto [faces, load] = libraryClient();
        uuids = uuidsOf(load);
        // The rest of the test indexes faces 0 to 2, so any other count has to stop it here.
        ASSERT_EQ(uuids.size(), 3u);
        ASSERT_TRUE(flush(*faces, "backed-up"));
    }
    const auto backups = home("Backups");
    // The backup may reach the disk after the flush is answered, so both the list and the last
    // face's file are awaited before the daemon is killed.
    ASSERT_TRUE(platform::testkit::waitUntil([&] {
        return std::filesystem::exists(backups / "faceList") && std::filesystem::exists(backups / (uuids[2] + ".facebackup"));
    }));
    // The daemon must be gone before its files are edited, or it could go on working from its
    // memory and write over them.
    killDaemon();
    // Without this marker the store is wiped when next opened and counts as never set up, which is
    // what leads to the restore.
    std::filesystem::remove(library("setup-complete"));
    // The order names two faces; the third is a stray that comes after; the selection is gone.
    common::archive::Encoder encoder;
    encoder.encodeValue("UUIDs", common::Value(common::Array{*common::Uuid::parse(uuids[2]), *common::Uuid::parse(uuids[0])}));
    auto archive = std::move(encoder).finish();
    ASSERT_TRUE(archive);
    ASSERT_TRUE(common::fs::writeFileAtomically(backups / "faceList", *common::plist::writeBinary(*archive), 0644));
    writeText(backups / "selectedFace", common::Uuid::random().string());

    auto [restored, load] = libraryClient();
    // Listed faces come first in the list's order (2, 0), then the unlisted face 1. The saved
    // selection matches no face, so the first in the new order is selected.
    EXPECT_EQ(uuidsOf(load), (std::vector<std::string>{uuids[2], uuids[0], uuids[1]})) << jobLog();
    EXPECT_EQ(std::string(load.find("selectedUUID")->stringOr("")), uuids[2]);
    EXPECT_NE(jobLog().find("Backup manager returned 3 faces"), std::string::npos);
}

TEST_F(CollectionServiceTest, InStoreDemoModeThereIsNoSyncAndNoBackup) {
    // Set before the first client connects, so that the library is set up with demo mode already
    // on.
    ASSERT_TRUE(device_.simulator().setProperties({{"StoreDemoMode", true}}));
    auto [faces, load] = libraryClient();
    EXPECT_EQ(uuidsOf(load).size(), 3u);
    ASSERT_TRUE(flush(*faces, "done"));
    std::string log = jobLog();
    EXPECT_EQ(count(*faces, "load"), 1u);
    std::size_t first = log.find("SYNC DISABLED: running in demo mode");
    EXPECT_NE(first, std::string::npos);
    // Searching again from just past the first hit checks that the message is logged once, not
    // once per store or client.
    EXPECT_EQ(log.find("SYNC DISABLED: running in demo mode", first + 1), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home("Backups/faceList")));
    EXPECT_TRUE(announcedBackups().empty());
}

}  // namespace
}  // namespace tiklotimekitd::testing
