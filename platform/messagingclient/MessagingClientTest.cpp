// Temporary paths, the file copier's unzip of archives from outside, and the safe replace.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/messagingclient/AlwaysLog.h"
#include "platform/messagingclient/Diagnostics.h"
#include "platform/messagingclient/FileCopier.h"
#include "platform/messagingclient/SafeReplace.h"
#include "platform/messagingclient/TemporaryPaths.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace platform::messagingclient {
namespace {

namespace zt = platform::zipextract::testing;

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

// Gives each test its own device root and a serial queue for completions. The root is declared
// first, so it is built before the queue and destroyed after it.
class MessagingClientTest : public ::testing::Test {
protected:
    // Unzips `archive` (put at a fresh temporary path) into that path's folder: the error, if any.
    std::optional<common::Error> unzipInto(const common::Bytes& archive, std::string& folder, FileCopierLimits limits = {}) {
        // The helper yields "<tmp>/<random>/incoming.zip", and cutting at the last slash leaves
        // "<tmp>/<random>" as the output folder. The archive therefore lies in the folder it is
        // extracted into, and each call starts with a new one.
        auto path = randomTemporaryPathWithFileName("incoming.zip");
        EXPECT_TRUE(path);
        EXPECT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(*path), archive, 0600));
        folder = path->substr(0, path->rfind('/'));
        Semaphore done(0);
        std::optional<common::Error> result;
        int completions = 0;
        // The folder doubles as the identifier, which lets the completion check that the
        // identifier comes back unchanged.
        IMFileCopier::start(*path, folder, folder, FileCopierOperation::Unzip,
                            [&](const std::string& identifier, std::optional<common::Error> error) {
                                EXPECT_EQ(identifier, folder);
                                result = std::move(error);
                                ++completions;
                                done.signal();
                            },
                            queue_, limits);
        EXPECT_TRUE(done.waitFor(std::chrono::seconds(20)));
        // The signal is sent from inside the completion, so the wait can end before that closure
        // has returned. An empty block on the serial queue runs after it, and after a second
        // completion already queued, which the count below would then show.
        queue_.sync([] {});
        EXPECT_EQ(completions, 1);
        return result;
    }
    std::filesystem::path host(const std::string& devicePath) { return common::fs::hostPath(devicePath); }
    // A file that cannot be read gives an empty string, so comparing with expected non-empty text
    // also proves that the file exists.
    std::string text(const std::string& devicePath) {
        auto bytes = common::fs::readFile(host(devicePath));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    common::testing::TempDeviceRoot root_;
    Queue queue_ = Queue::serial("test.copier");
};

// Two calls with the same last component must differ, which only the random folder can bring
// about. The path's folder must exist but be empty: the named file itself is left for the caller
// to create.
TEST_F(MessagingClientTest, TemporaryPathsAreFreshFoldersNamedByTheLastComponentOnly) {
    auto first = randomTemporaryPathWithFileName("/some/where/model.zip");
    auto second = randomTemporaryPathWithFileName("model.zip");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->ends_with("/model.zip"));
    EXPECT_NE(*first, *second);
    const auto folder = host(first->substr(0, first->rfind('/')));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    // "dir/" belongs with the empty name, since nothing follows its last slash.
    for (const char* bad : {"", ".", "..", "dir/"}) EXPECT_FALSE(randomTemporaryPathWithFileName(bad)) << bad;
}

TEST_F(MessagingClientTest, AnArchiveUnzipsBeneathItsFolderAndUnsafeOrOversizedOnesAreRefused) {
    std::string folder;
    ASSERT_FALSE(unzipInto(zt::buildZip({zt::ZipItem::folder("Vennaro/"), zt::ZipItem::file("Vennaro/model.bin", bytesOf("weights"))}), folder));
    EXPECT_EQ(text(folder + "/Vennaro/model.bin"), "weights");

    // One archive for each reason to refuse: climbing out, an absolute path, a link to a name in
    // its own folder, a link to a place outside, a character device, and 4096 bytes against a cap
    // of 1024. The other files hold one byte or none, so the size cap cannot be what refuses them.
    const std::vector<std::vector<zt::ZipItem>> refused{
        {zt::ZipItem::file("../escaped.bin", bytesOf("x"))},
        {zt::ZipItem::file("/tmp/absolute.bin", bytesOf("x"))},
        {zt::ZipItem::folder("Vennaro/"), zt::ZipItem::link("Vennaro/inside", "model.bin")},
        {zt::ZipItem::link("Vennaro", "/private/var/mobile/Library")},
        {zt::ZipItem::file("Vennaro/dev", {}).withMode(S_IFCHR | 0644)},
        {zt::ZipItem::zeros("Vennaro/big.bin", 4096)},
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        FileCopierLimits limits;
        limits.extractedBytes = 1024;
        EXPECT_TRUE(unzipInto(zt::buildZip(refused[i]), folder, limits)) << "case " << i;
        // "../escaped.bin" would land in the parent of the output folder, so that is where to
        // look.
        EXPECT_FALSE(std::filesystem::exists(host(folder).parent_path() / "escaped.bin"));
    }
    FileCopierLimits few;
    // Three one-byte files against a cap of two entries; the byte limits keep their defaults, so
    // only the count can refuse this archive.
    few.entries = 2;
    EXPECT_TRUE(unzipInto(zt::buildZip({zt::ZipItem::file("a", bytesOf("1")), zt::ZipItem::file("b", bytesOf("2")),
                                        zt::ZipItem::file("c", bytesOf("3"))}),
                          folder, few));
    EXPECT_TRUE(unzipInto(bytesOf("not a zip archive at all"), folder));
    // A missing input fails the same way, with one completion.
    Semaphore done(0);
    // No file was written at this path, so the error comes from reading the input, before an
    // extractor is made.
    IMFileCopier::start("/private/var/mobile/tmp/none/missing.zip", "/private/var/mobile/tmp", "x", FileCopierOperation::Unzip,
                        [&](const std::string&, std::optional<common::Error> error) {
                            EXPECT_TRUE(error);
                            done.signal();
                        },
                        queue_);
    EXPECT_TRUE(done.waitFor(std::chrono::seconds(20)));
}

// Takes replaceItem through an occupied target, a missing new item and an empty target, in that
// order. The second step relies on the first having moved the new item away.
TEST_F(MessagingClientTest, SafeReplaceSwapsTheNewItemInAndKeepsTheOldOneWhenThereIsNothingToSwap) {
    const std::string target = "/private/var/mobile/Library/Model";
    std::filesystem::create_directories(host(target));
    ASSERT_TRUE(common::fs::writeFileAtomically(host(target + "/old.bin"), bytesOf("old"), 0644));
    std::filesystem::create_directories(host("/private/var/mobile/tmp/w/Model"));
    ASSERT_TRUE(common::fs::writeFileAtomically(host("/private/var/mobile/tmp/w/Model/new.bin"), bytesOf("new"), 0644));

    ASSERT_TRUE(replaceItem(target, "/private/var/mobile/tmp/w/Model", "ModelBackup"));
    EXPECT_EQ(text(target + "/new.bin"), "new");
    // The whole folder is replaced and not merged, so the old file must vanish from the target;
    // the two checks after it make sure that the old folder lingers neither at the source path nor
    // under the backup name.
    EXPECT_FALSE(std::filesystem::exists(host(target + "/old.bin")));
    EXPECT_FALSE(std::filesystem::exists(host("/private/var/mobile/tmp/w/Model")));
    EXPECT_FALSE(std::filesystem::exists(host("/private/var/mobile/Library/ModelBackup")));

    // The source path is empty now, so the call must fail before it touches the target, whose
    // new.bin has to survive.
    auto missing = replaceItem(target, "/private/var/mobile/tmp/w/Model", "ModelBackup");
    EXPECT_FALSE(missing);
    EXPECT_EQ(text(target + "/new.bin"), "new");
    // Nothing at the target yet: the new item moves in.
    std::filesystem::create_directories(host("/private/var/mobile/tmp/v/Fresh"));
    EXPECT_TRUE(replaceItem("/private/var/mobile/Library/Fresh", "/private/var/mobile/tmp/v/Fresh", "FreshBackup"));
    EXPECT_TRUE(std::filesystem::is_directory(host("/private/var/mobile/Library/Fresh")));
}

TEST_F(MessagingClientTest, DiagnosticRecordsAreKeptInOrderWithTheirKindCategoryAndTag) {
    recordDiagnostic(DiagnosticsKind::Line, kFoundationCategory, "tag", 0, "first");
    recordDiagnostic(DiagnosticsKind::Event, kFoundationCategory, "tag", 0, "second");
    auto records = diagnosticRecords();
    // The count is asserted, not just expected, because the lines below index both records. It
    // also requires that nothing else was recorded before.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(*records[0].stringAt("kind"), "line");
    EXPECT_EQ(*records[1].stringAt("kind"), "event");
    EXPECT_EQ(*records[1].stringAt("text"), "second");
    EXPECT_EQ(*records[1].stringAt("category"), std::string(kFoundationCategory));
}

TEST_F(MessagingClientTest, TheAlwaysLogKeepsEachTagsLinesUnlessTheTagIsDisabled) {
    EXPECT_TRUE(alwaysLogWillLog("first"));
    alwaysLog("first", "one");
    // The line break comes back as a space, so one call stays one line in the log.
    alwaysLog("second", "two\nlines");
    alwaysLog("first", "three");
    EXPECT_EQ(alwaysLogLines("first"), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(alwaysLogLines("second"), std::vector<std::string>{"two lines"});

    auto prefs = common::prefs::Preferences::forDomain(kAlwaysLogDomain);
    ASSERT_TRUE(prefs);
    // Only "second" is listed as disabled, so "first" must go on logging, which shows that the
    // setting works by tag.
    ASSERT_TRUE(prefs->setValue(kAlwaysLogDisabledTagsKey, common::Value(common::Array{common::Value("second")})));
    EXPECT_FALSE(alwaysLogWillLog("second"));
    EXPECT_TRUE(alwaysLogWillLog("first"));
    // Tags that are empty, dots or contain a slash must be turned down by the query, and logging
    // with them must leave nothing behind.
    for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
        EXPECT_FALSE(alwaysLogWillLog(bad)) << bad;
        alwaysLog(bad, "dropped");
    }
    // This is where a file named after "../escape" would end up if it were joined to a folder
    // directly below Logs.
    EXPECT_FALSE(std::filesystem::exists(host("/var/mobile/Library/Logs/escape.log")));
}

}  // namespace
}  // namespace platform::messagingclient
