// Safe harbors through kestord as a migrator meets them: registration by the helper as mobile,
// the listing, the install that adopts a harbor, removal, and the refusals.

#include "daemons/kestord/KestordInstallTestSupport.h"
#include "platform/testhooks/TestHooks.h"

namespace kestor::testing {
namespace {

// Tests build a source folder under the device root with harborSource, send harbor requests
// through the probe kept in migrator_, and judge the outcome by the reply's code and text, by the
// listing and by the files on disk. SetUp has to fill migrator_ before a request can be sent. Two
// tests use registerStoppingAt instead of registerHarbor: it halts the helper at a named point,
// the test rearranges the source, and SIGCONT lets the registration finish. Paths are kept as the
// device sees them and pass through host() only where the test itself touches the files.
class KestordSafeHarborTest : public KestordInstallTest {
protected:
    void SetUp() override {
        KestordInstallTest::SetUp();
        // A skip or fatal failure inside the base SetUp returns only from that function, so
        // without this check the lines below would run on a fixture that is not ready.
        if (IsSkipped() || HasFatalFailure()) return;
        entitleForHollet();  // this process looks containers up itself
        migrator_ = probeAllowed(Value(common::Array{Value("RegisterSafeHarbor"), Value("RemoveSafeHarbor"), Value("CopySafeHarbors")}));
    }
    // A harbor source as a client hands it over: "Info/Info.plist" and "Container/…", mobile's,
    // its folders open to the group of the client (kestord's user, as the probe runs) so that
    // the client could have moved it itself.
    std::string harborSource(const std::string& name, const std::optional<Value>& info, const std::vector<std::string>& items) {
        // Stays in device form, because the same string is sent in the request and appears in the
        // error messages.
        const std::string source = "/private/var/mobile/Harbors/" + name;
        stdfs::create_directories(host(source + "/Container"));
        // Without a value the Info folder is left out altogether. A value that is no dictionary is
        // written as it is, which gives the refusal table its malformed Info.plist.
        if (info) {
            stdfs::create_directories(host(source + "/Info"));
            EXPECT_TRUE(common::fs::writeFileAtomically(host(source + "/Info/Info.plist"), *common::plist::write(*info, common::plist::Format::Xml), 0644));
        }
        for (const std::string& item : items) {
            // An item may be nested: "Documents/notes.txt" first needs Container/Documents. The
            // content repeats the item's own name, so a later read shows which file arrived.
            stdfs::create_directories(host(source + "/Container/" + item).parent_path());
            EXPECT_TRUE(common::fs::writeFileAtomically(host(source + "/Container/" + item), "data of " + item, 0644));
        }
        // Runs after all writing, since new files belong to the test's own user. It covers the
        // whole Harbors tree, so each call also resets the owner and folder modes of sources built
        // earlier; a test that wants a stricter mode has to set it after its last harborSource
        // call. The iterator does not yield its starting folder, hence the separate call for
        // Harbors.
        for (const auto& e : stdfs::recursive_directory_iterator(host("/private/var/mobile/Harbors"))) giveToMobile(e.path());
        giveToMobile(host("/private/var/mobile/Harbors"));
        return source;
    }
    static void giveToMobile(const stdfs::path& item) {
        // lchown and symlink_status both look at the item itself, so a link left by an earlier
        // case changes owner without its target being touched.
        EXPECT_EQ(::lchown(item.c_str(), 501, 33), 0) << item;
        if (stdfs::is_directory(stdfs::symlink_status(item))) {
            // Group write on folders is what lets the client, through group 33, move things in and
            // out. Plain files keep 0644, as moving a file depends on its folder and not on its
            // own mode.
            EXPECT_EQ(::chmod(item.c_str(), 0775), 0) << item;
        }
    }
    // The type is passed on unchecked so that the refusal table can send classes such as 3 or 14.
    Value registerHarbor(const std::string& source, const std::string& identifier, std::int64_t type) {
        return reply(migrator_, {pi::kRegisterSafeHarbor, {Value(source), Value(identifier), Value::int64(type), Value()}});
    }
    Value removeHarbor(const std::string& identifier, std::int64_t type) {
        return reply(migrator_, {pi::kRemoveSafeHarbor, {Value(identifier), Value::int64(type), Value()}});
    }
    Value listHarbors(std::int64_t type) { return reply(migrator_, {pi::kListSafeHarbors, {Value::int64(type), Value()}}); }

    static constexpr const char* kHelper = "com.tamsor.KestorHelperService";
    static constexpr const char* kPointFile = "/private/var/tmp/helper-test-point";
    // Resumes a helper stopped at a test point when the test ends, whatever happened.
    struct Resume {
        pid_t pid;
        // An ASSERT that returns early would otherwise leave the helper stopped for good. On the
        // normal path the test has already sent SIGCONT, and a second one to a running process
        // does nothing by default.
        ~Resume() { ::kill(pid, SIGCONT); }
    };
    // A registration of `source` whose helper stops at `point`; the helper's pid, or 0.
    pid_t registerStoppingAt(const char* point, const std::string& source, const std::string& identifier, pid_t* client) {
        // The variable names only the file; the point to stop at is written into the file, which
        // has to be in place before the request is spawned.
        restartWith(kHelper, {{platform::testhooks::kTestPointVariable, kPointFile}});
        std::ofstream(host(kPointFile)) << point << " stop\n";
        // The helper may be mobile when it gets there, and the folder is sticky.
        EXPECT_EQ(::lchown(host(kPointFile).c_str(), 501, 501), 0);
        *client = spawnCall(migrator_, pi::kRegisterSafeHarbor, {Value(source), Value(identifier), Value::int64(2), Value()}, identifier);
        // The call was spawned and not awaited, because no reply can come while the helper stands
        // still. Tests collect it later with finished() under the same identifier.
        if (!platform::testkit::waitUntil([&] { return jobStopped(kHelper); }, std::chrono::seconds(60))) {
            ADD_FAILURE() << helperLog();
            // Callers must check for 0 before they build a Resume: kill(0, SIGCONT) would signal
            // the test's whole process group.
            return 0;
        }
        return device_->listedPid(kHelper);
    }
    std::string migrator_;
};

TEST_F(KestordSafeHarborTest, AHarborHoldsTheDataUntilItsAppInstallsAndAdoptsIt) {
    const Value info(common::Dictionary{{"Origin", "old-device"}});
    const std::string source = harborSource("app", info, {"Documents/notes.txt", "Library/Preferences/p.plist"});
    const Value registered = registerHarbor(source, "com.example.harbor", 2);
    ASSERT_EQ(errorCode(registered), 0) << json(registered) << helperLog();
    EXPECT_FALSE(stdfs::exists(host(source))) << "the source is consumed";

    const Value listed = listHarbors(2);
    ASSERT_EQ(errorCode(listed), 0) << json(listed);
    const Value* entry = listed.find(pi::kReplyResultKey)->find("com.example.harbor");
    ASSERT_TRUE(entry) << json(listed);
    // The listed entry carries the keys of the source's Info.plist together with HarborPathKey.
    EXPECT_EQ(*entry->find("Origin"), Value("old-device"));
    const std::string harbor(entry->find("HarborPathKey")->stringOr(""));
    EXPECT_TRUE(harbor.starts_with("/private/var/mobile/Containers/")) << harbor << ": the container is mobile's";
    EXPECT_EQ(platform::testkit::readText(host(harbor + "/Documents/notes.txt")), "data of Documents/notes.txt");
    EXPECT_TRUE(stdfs::exists(host(harbor + "/tmp"))) << "the default structure is there";
    // The helper made the harbor as mobile: what it wrote belongs to mobile.
    struct stat st {};
    ASSERT_EQ(::lstat(host(harbor + "/Documents/notes.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 501u);
    ASSERT_EQ(::lstat(host(harbor + "/tmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 501u);
    // Harbors are listed by class: the one registered under 2 must not show under 4, and an empty
    // class is a success with an empty dictionary, not an error.
    EXPECT_EQ(errorCode(listHarbors(4)), 0);
    EXPECT_EQ(*listHarbors(4).find(pi::kReplyResultKey), Value(common::Dictionary{})) << "no harbors of that class";

    // Installing the app takes the harbor over: its data stays, the mark goes.
    const Installed installed = install(zip(ridarApp("com.example.harbor", {{"application-identifier", "TEAM.com.example.harbor"}}), "harbor"));
    ASSERT_EQ(errorCode(installed.reply), 0) << json(installed.reply);
    const Value& app = (*installed.reply.find(pi::kReplyResultKey)->find("InstalledAppInfoArray")->array())[0];
    // The path is taken from the install reply and not assumed to equal the harbor's, so the check
    // holds wherever the app's container lies.
    const std::string container(app.find("Container")->stringOr(""));
    EXPECT_EQ(platform::testkit::readText(host(container + "/Documents/notes.txt")), "data of Documents/notes.txt");
    EXPECT_EQ(*listHarbors(2).find(pi::kReplyResultKey), Value(common::Dictionary{}));
    const Value removed = removeHarbor("com.example.harbor", 2);
    // Code 26 also answers an unknown identifier, so only the text tells an adopted harbor from
    // one that never existed.
    EXPECT_EQ(errorCode(removed), 26) << json(removed);
    EXPECT_NE(errorDescription(removed).find("Safe harbor with identifier com.example.harbor of type 2 was already installed."), std::string::npos)
        << errorDescription(removed);
    // The refused removal must not have cost the installed app its data.
    EXPECT_TRUE(stdfs::exists(host(container + "/Documents/notes.txt")));
}

TEST_F(KestordSafeHarborTest, RemovalDestroysAHarborAndRefusalsChangeNothing) {
    const Value info(common::Dictionary{{"Origin", "old-device"}});
    ASSERT_EQ(errorCode(registerHarbor(harborSource("plugin", info, {"Library/a"}), "com.example.plugin", 4)), 0) << helperLog();
    // Read before the refusals run, because the checks after them need the path to show that this
    // harbor was left alone.
    const std::string harbor(listHarbors(4).find(pi::kReplyResultKey)->find("com.example.plugin")->find("HarborPathKey")->stringOr(""));
    ASSERT_FALSE(harbor.empty());

    // The call is deferred so that each source is built just before its request; built up front,
    // later harborSource calls would undo the modes set for earlier cases. The message is matched
    // as a part of the description.
    struct Refusal {
        const char* name;
        std::function<Value()> call;
        std::int64_t code;
        std::string message;
    };
    std::vector<Refusal> refusals = {
        {"register, class 3", [&] { return registerHarbor(harborSource("c3", info, {"a"}), "com.example.c3", 3); }, 25,
         "Safe harbors are not supported for container type 3"},
        {"remove, class 3", [&] { return removeHarbor("com.example.plugin", 3); }, 25, "Safe harbors are not supported for container type 3"},
        {"list, class 3", [&] { return listHarbors(3); }, 25, "Safe harbors are not supported for container type 3"},
        {"register, class 1", [&] { return registerHarbor(harborSource("c1", info, {"a"}), "com.example.c1", 1); }, 25,
         "Safe harbors are not supported for container type 1"},
        {"register, class 8", [&] { return registerHarbor(harborSource("c8", info, {"a"}), "com.example.c8", 8); }, 25,
         "Safe harbors are not supported for container type 8"},
        {"register, class 14", [&] { return registerHarbor(harborSource("c14", info, {"a"}), "com.example.c14", 14); }, 25,
         "Container type parameter did not correspond to a defined container content class."},
        {"no Info.plist", [&] { return registerHarbor(harborSource("noinfo", std::nullopt, {"a"}), "com.example.noinfo", 2); }, 31,
         "Could not load safe harbor Info.plist at path /private/var/mobile/Harbors/noinfo/Info/Info.plist"},
        {"an Info.plist that is no dictionary", [&] { return registerHarbor(harborSource("string", Value("text"), {"a"}), "com.example.string", 2); },
         31, "Could not load safe harbor Info.plist"},
        {"an existing container", [&] { return registerHarbor(harborSource("again", info, {"Library/b"}), "com.example.plugin", 4); }, 32,
         "Safe harbor already exists with identifier com.example.plugin for type 4"},
        {"removing an unknown identifier", [&] { return removeHarbor("com.example.unknown", 2); }, 26,
         "Safe harbor with identifier com.example.unknown of type 2 not found"},
        // The helper works as mobile for any caller: it takes only what the caller could move.
        {"a source the client may not change",
         [&] {
             const std::string source = harborSource("notclients", info, {"Documents/d"});
             // Has to follow harborSource, which would open the folder again. With group 501 and
             // mode 0755, group 33 has no write access left.
             EXPECT_EQ(::lchown(host(source).c_str(), 501, 501), 0);
             EXPECT_EQ(::chmod(host(source).c_str(), 0755), 0);
             return registerHarbor(source, "com.example.notclients", 2);
         },
         21, "Client may not move safe harbor source /private/var/mobile/Harbors/notclients"},
        {"a \"Container\" that leads elsewhere",
         [&] {
             const std::string elsewhere = harborSource("elsewhere", info, {"Documents/d"});
             const std::string source = harborSource("linked", info, {});
             // Works because the source was built with no items: remove deletes a folder only when
             // it is empty.
             stdfs::remove(host(source + "/Container"));
             stdfs::create_directory_symlink(elsewhere + "/Container", host(source + "/Container"));
             return registerHarbor(source, "com.example.linked", 2);
         },
         21, "Client may not move safe harbor source /private/var/mobile/Harbors/linked"},
    };
    // The client may change the source but not take it out of its folder; a trailing slash,
    // a "." or a doubled slash must not make the source its own folder.
    for (const char* spelling : {"", "/", "//", "/."}) {
        const Refusal r{"a source in a folder the client may not change",
                        [&, spelling] {
                            const std::string source = harborSource("locked/source", info, {"Documents/d"});
                            // The source itself stays open to the group, so only its parent can
                            // cause the refusal. The mode is set in each round because
                            // harborSource has just put it back to 0775.
                            EXPECT_EQ(::chmod(host("/private/var/mobile/Harbors/locked").c_str(), 0755), 0);
                            return registerHarbor(source + spelling, "com.example.locked", 2);
                        },
                        21, "Client may not move safe harbor source /private/var/mobile/Harbors/locked/source"};
        // The calls run after this loop has ended, which is why spelling is captured by value.
        refusals.push_back(r);
    }
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const Value answer = r.call();
        EXPECT_EQ(errorCode(answer), r.code) << json(answer);
        EXPECT_NE(errorDescription(answer).find(r.message), std::string::npos) << errorDescription(answer);
    }
    EXPECT_TRUE(stdfs::exists(host("/private/var/mobile/Harbors/again/Container/Library/b"))) << "a refused source stays";
    EXPECT_EQ(platform::testkit::readText(host(harbor + "/Library/a")), "data of Library/a") << "the existing harbor is untouched";
    const Value list = listHarbors(4);
    // Exactly one entry, the harbor registered at the start: none of the refused calls may have
    // added another.
    ASSERT_EQ(list.find(pi::kReplyResultKey)->dictionary()->size(), 1u) << json(list);
    for (const char* kept : {"notclients", "elsewhere", "locked/source"})
        EXPECT_TRUE(stdfs::exists(host("/private/var/mobile/Harbors/" + std::string(kept) + "/Container/Documents/d"))) << kept;
    // The listing alone would not prove this, since a container can exist without being listed as
    // a harbor, as one does after an install adopts it. So the containers are looked up directly.
    for (const char* id : {"com.example.noinfo", "com.example.string", "com.example.c1", "com.example.notclients", "com.example.linked", "com.example.locked"}) {
        bool created = true;
        EXPECT_FALSE(KXContainer::containerWithIdentifier<KXContainer>(id, 2, false, &created)) << id << ": no container was made";
    }

    const Value removed = removeHarbor("com.example.plugin", 4);
    EXPECT_EQ(errorCode(removed), 0) << json(removed);
    // The test allows the files to vanish a little after the reply, so it waits instead of
    // checking once.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return !stdfs::exists(host(harbor)); }));
    EXPECT_EQ(*listHarbors(4).find(pi::kReplyResultKey), Value(common::Dictionary{}));
    EXPECT_EQ(errorCode(removeHarbor("com.example.plugin", 4)), 26);
}

TEST_F(KestordSafeHarborTest, AFailedMoveDestroysTheNewContainerAndLeavesTheUnmovedItemsInTheSource) {
    // One item can be moved and one cannot. Stuck loses its group as well as its owner, because
    // mode 0775 would still let the old group write. Nothing is asserted about Movable/a, as the
    // result may depend on which item is taken first.
    const std::string source = harborSource("stuck", Value(common::Dictionary{{"Origin", "old-device"}}), {"Movable/a", "Stuck/b"});
    // mobile may not move a folder it cannot write (its ".." would change).
    ASSERT_EQ(::chown(host(source + "/Container/Stuck").c_str(), 0, 0), 0);
    const Value answer = registerHarbor(source, "com.example.stuck", 2);
    EXPECT_EQ(errorCode(answer), 21) << json(answer);
    // The expected text ends at "to " because the new container's path is not known beforehand.
    EXPECT_NE(errorDescription(answer).find("Failed to move /private/var/mobile/Harbors/stuck/Container/Stuck to "), std::string::npos)
        << errorDescription(answer);
    EXPECT_TRUE(stdfs::exists(host(source + "/Container/Stuck/b")));
    EXPECT_TRUE(stdfs::exists(host(source + "/Info/Info.plist")));
    EXPECT_TRUE(platform::testkit::waitUntil(
        [&] { return !KXContainer::containerWithIdentifier<KXContainer>("com.example.stuck", 2, false, nullptr).has_value(); }))
        << "the new container is destroyed";
    EXPECT_EQ(*listHarbors(2).find(pi::kReplyResultKey), Value(common::Dictionary{}));
}

// The client swaps its source for a link to mobile's folder while the helper stands between
// its check and the move: what moves is what was checked, and mobile's folder stays whole.
TEST_F(KestordSafeHarborTest, ASourceSwappedForALinkAfterTheCheckMovesOnlyTheCheckedFolder) {
    const std::string source = harborSource("race", Value(common::Dictionary{{"Origin", "checked"}}), {"Documents/mine"});
    // mobile's, readable by the client but not its to change.
    const std::string foreign = "/private/var/mobile/Private";
    // The foreign folder is laid out as a complete source. If the helper looked up the path again
    // after the swap, registration could still succeed, but with Origin "foreign" and the secret
    // in the harbor, which the checks below would catch.
    for (const auto& [item, text] : {std::pair{"/Info/Info.plist", "<plist><dict><key>Origin</key><string>foreign</string></dict></plist>"},
                                     std::pair{"/Container/Documents/secret", "mobile's"}}) {
        stdfs::create_directories(host(foreign + item).parent_path());
        ASSERT_TRUE(common::fs::writeFileAtomically(host(foreign + item), std::string(text), 0644));
    }
    for (const auto& e : stdfs::recursive_directory_iterator(host(foreign))) ASSERT_EQ(::lchown(e.path().c_str(), 501, 501), 0);
    ASSERT_EQ(::lchown(host(foreign).c_str(), 501, 501), 0);

    pid_t client = 0;
    const pid_t helper = registerStoppingAt("safe-harbor-checked", source, "com.example.race", &client);
    ASSERT_NE(helper, 0);
    Resume resume{helper};
    // The rename comes first to free the name for the link, and it keeps the checked folder itself
    // intact under another name.
    stdfs::rename(host(source), host(source + ".checked"));
    // Read from Harbors, where the link lies, "../Private" leads to /private/var/mobile/Private.
    stdfs::create_directory_symlink("../Private", host(source));  // relative: it resolves inside the device root
    ASSERT_EQ(::kill(helper, SIGCONT), 0);

    const std::vector<Value> lines = finished(client, "com.example.race");
    ASSERT_EQ(replyCode(lines), 0) << helperLog();
    EXPECT_EQ(platform::testkit::readText(host(foreign + "/Container/Documents/secret")), "mobile's") << "mobile's folder stays whole";
    EXPECT_TRUE(stdfs::exists(host(foreign + "/Info/Info.plist")));
    const Value listed = listHarbors(2);
    const Value* entry = listed.find(pi::kReplyResultKey)->find("com.example.race");
    ASSERT_TRUE(entry) << json(listed);
    // Shows that Info.plist too was read from the checked folder and not through the swapped path.
    EXPECT_EQ(*entry->find("Origin"), Value("checked"));
    const std::string harbor(entry->find("HarborPathKey")->stringOr(""));
    EXPECT_EQ(platform::testkit::readText(host(harbor + "/Documents/mine")), "data of Documents/mine");
    EXPECT_FALSE(stdfs::exists(host(harbor + "/Documents/secret")));
    // The checked folder is emptied; the link put in its place is not the source and stays.
    EXPECT_TRUE(stdfs::is_empty(host(source + ".checked")));
    EXPECT_TRUE(stdfs::is_symlink(host(source)));
}

TEST_F(KestordSafeHarborTest, AnItemSwappedForALinkAfterTheListingIsNotKeptInTheHarbor) {
    const std::string source = harborSource("swap", Value(common::Dictionary{{"Origin", "checked"}}), {"Documents/mine", "Library/kept"});
    const std::string foreign = "/private/var/mobile/PrivateDocuments";
    stdfs::create_directories(host(foreign));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(foreign + "/secret"), std::string("mobile's"), 0644));

    pid_t client = 0;
    const pid_t helper = registerStoppingAt("safe-harbor-listed", source, "com.example.swap", &client);
    ASSERT_NE(helper, 0);
    Resume resume{helper};
    // Only one listed item is swapped here; the source folder and its Container stay in place,
    // unlike in the test before.
    stdfs::rename(host(source + "/Container/Documents"), host(source + "/Documents.listed"));
    // The link lies in Harbors/swap/Container, so three steps up reach /private/var/mobile, and
    // from there PrivateDocuments.
    stdfs::create_directory_symlink("../../../PrivateDocuments", host(source + "/Container/Documents"));
    ASSERT_EQ(::kill(helper, SIGCONT), 0);

    const std::vector<Value> lines = finished(client, "com.example.swap");
    // The swapped item does not fail the registration: the reply is still 0 and the other item,
    // Library/kept, arrives.
    ASSERT_EQ(replyCode(lines), 0) << helperLog();
    const Value listed = listHarbors(2);
    const Value* entry = listed.find(pi::kReplyResultKey)->find("com.example.swap");
    ASSERT_TRUE(entry) << json(listed);
    const std::string harbor(entry->find("HarborPathKey")->stringOr(""));
    // Asks only that Documents is no link, not that it is absent.
    EXPECT_FALSE(stdfs::is_symlink(host(harbor + "/Documents"))) << "the link is not kept";
    EXPECT_FALSE(stdfs::exists(host(harbor + "/Documents/secret")));
    EXPECT_EQ(platform::testkit::readText(host(harbor + "/Library/kept")), "data of Library/kept");
    EXPECT_EQ(platform::testkit::readText(host(foreign + "/secret")), "mobile's");
}

}  // namespace
}  // namespace kestor::testing
