#include "daemons/CallLogFerry/TransactionLog.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/log/Capture.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "daemons/CallLogFerry/Preferences.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/RecordFile.h"

namespace calllogferry {
namespace {

namespace ch = platform::callhistory;

ch::CHTransaction callTransaction(const std::string& id, ch::CHTransactionType type = ch::CHTransactionType::Insert,
                                  std::optional<std::string> location = std::nullopt) {
    ch::CHRecentCall call;
    call.uniqueId = id;
    call.date = 1000;
    call.callerId = "5550100";
    call.callerIdLocation = std::move(location);
    return *ch::CHTransaction::withCall(type, call);
}

std::vector<std::string> idsIn(const ch::CHTransactions& transactions) {
    std::vector<std::string> out;
    for (const auto& decoded : ch::DeserializeTransactions(transactions)) out.push_back(decoded.call.uniqueId.value_or("-"));
    return out;
}

class TransactionLogTest : public ::testing::Test {
protected:
    // The first unlock, as the call database announces it; a log created before it waits.
    static void unlock() { platform::NotificationCenter::defaultCenter().post(std::string(ch::kDeviceUnlockedNotification)); }
    // A log that has had its unlock (the count waits on its queue behind the set-up).
    static std::shared_ptr<TransactionLog> readyLog(std::optional<std::string> fileName = "peer") {
        auto log = TransactionLog::create("TransactionLog-Test", std::move(fileName));
        unlock();
        (void)log->getTransactionCount();
        return log;
    }
    void appendRaw(const std::string& devicePath, const common::Bytes& bytes) {
        std::ofstream out(common::fs::hostPath(devicePath), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static common::Bytes record(const common::Bytes& body) {
        common::Bytes out{static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(body.size() >> 8),
                          static_cast<std::uint8_t>(body.size() >> 16), static_cast<std::uint8_t>(body.size() >> 24)};
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    std::optional<std::uint64_t> persistedOffset(const TransactionLog& log) {
        auto stored = helperPreferences().copyValue(log.path());
        return stored ? stored->asUInt64() : std::nullopt;
    }

    common::testing::TempDeviceRoot root_;
    common::log::Capture capture_;
};

TEST_F(TransactionLogTest, AppendsAreCountedAndAnnouncedAndReadsAreConfirmedBatchByBatch) {
    auto log = TransactionLog::create("TransactionLog-Test", "peer");
    // Before the first unlock the spool takes it, in the class that opens then; the unlock
    // moves it into the file.
    EXPECT_TRUE(log->append({callTransaction("early")}).empty());
    EXPECT_EQ(common::fs::protectionClass(common::fs::hostPath(log->earlyPath())).value_or(std::nullopt),
              common::fs::ProtectionClass::None);
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(log->path())));
    unlock();
    EXPECT_EQ(log->getTransactionCount(), 1u);
    EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(log->earlyPath())));
    EXPECT_EQ(idsIn(log->getTransactions()), std::vector<std::string>{"early"});
    log->readTransactionsProcessed(1);
    EXPECT_EQ(log->getTransactionCount(), 0u);

    std::vector<common::Value> notes;
    auto observation = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kTransactionAddedNotification), nullptr, std::nullopt,
        [&](const platform::Notification& note) { notes.push_back(note.details); });
    EXPECT_TRUE(log->append({callTransaction("A"), callTransaction("B", ch::CHTransactionType::Update)}).empty());
    EXPECT_EQ(log->getTransactionCount(), 2u);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].find(std::string(kTransactionCountKey))->asUInt64(), 2u);
    EXPECT_EQ(notes[0].boolAt(kTransactionUpdateKey), true);
    EXPECT_TRUE(capture_.contains("Now have 2 transactions"));
    EXPECT_TRUE(log->append({callTransaction("C"), callTransaction("D"), callTransaction("E")}).empty());
    EXPECT_FALSE(notes[1].boolAt(kTransactionUpdateKey).has_value());
    observation.remove();

    EXPECT_TRUE(log->getNTransactions(0).empty());
    EXPECT_EQ(idsIn(log->getNTransactions(3)), (std::vector<std::string>{"A", "B", "C"}));
    log->readTransactionsProcessed(3);
    EXPECT_EQ(log->getTransactionCount(), 2u);
    const auto afterThird = persistedOffset(*log);
    ASSERT_TRUE(afterThird);
    EXPECT_GT(*afterThird, 0u);
    EXPECT_LT(*afterThird, *ch::RecordFile::size(log->path()));

    // A rewind reads the unconfirmed records again.
    EXPECT_EQ(idsIn(log->getTransactions()), (std::vector<std::string>{"D", "E"}));
    log->rewind();
    EXPECT_EQ(idsIn(log->getTransactions()), (std::vector<std::string>{"D", "E"}));
    log->readTransactionsProcessed(2);
    EXPECT_EQ(*ch::RecordFile::size(log->path()), 0u);
    EXPECT_EQ(persistedOffset(*log), 0u);
    EXPECT_EQ(log->getTransactionCount(), 0u);

    log->append({callTransaction("F")});
    EXPECT_TRUE(capture_.contains("Now have 1 transaction"));
    EXPECT_FALSE(capture_.contains("Now have 1 transactions"));
}

// What the spool holds survives the process; a batch read from it that waits for its
// confirmation at the unlock is confirmed (or rewound) against the spool, and only then does
// the rest move, so nothing is lost and nothing is sent twice.
TEST_F(TransactionLogTest, TheSpoolMovesIntoTheFileOnceNoBatchReadFromItWaits) {
    TransactionLog::create("TransactionLog-Test", "peer")->append({callTransaction("A"), callTransaction("B")});
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "rewound");
        // A new process, still before the unlock, finds the spool.
        auto log = TransactionLog::create("TransactionLog-Test", "peer");
        EXPECT_EQ(idsIn(log->getTransactions()), (std::vector<std::string>{"A", "B"}));
        unlock();
        EXPECT_TRUE(log->append({callTransaction("C")}).empty());
        EXPECT_TRUE(std::filesystem::exists(common::fs::hostPath(log->earlyPath())));
        if (confirmed) {
            log->readTransactionsProcessed(2);
            EXPECT_EQ(idsIn(log->getTransactions()), std::vector<std::string>{"C"});
        } else {
            log->rewind();
            EXPECT_EQ(idsIn(log->getTransactions()), (std::vector<std::string>{"A", "B", "C"}));
        }
        EXPECT_FALSE(std::filesystem::exists(common::fs::hostPath(log->earlyPath())));
        EXPECT_EQ(helperPreferences().copyValue(log->earlyPath()), std::nullopt);
        log->clear();
        log->append({callTransaction("A"), callTransaction("B")});
        // The next round's process starts before the unlock again: its spool is the file.
        log.reset();
        std::filesystem::rename(common::fs::hostPath(TransactionLog::defaultLogDirectory() + "/peer.log"),
                                common::fs::hostPath(TransactionLog::defaultLogDirectory() + "/peer.log.early"));
        ASSERT_TRUE(helperPreferences().removeValue(TransactionLog::defaultLogDirectory() + "/peer.log"));
    }
}

TEST_F(TransactionLogTest, DamageInTheMiddleIsSteppedOverAndWhatFollowsIsKeptAcrossARestart) {
    std::string path;
    {
        auto log = readyLog();
        path = log->path();
        log->append({callTransaction("A"), callTransaction("B")});
        appendRaw(path, record(common::Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'}));
        // A length that runs past the file, with bytes after it.
        appendRaw(path, common::Bytes{0xf0, 0xff, 0xff, 0x0f, 1, 2, 3});
        log->append({callTransaction("C")});
        appendRaw(path, record(common::Bytes{'b', 'a', 'd'}));
        log->append({callTransaction("D")});

        // The batch ends before the first bad body; the next reads on past the damage.
        EXPECT_EQ(idsIn(log->getTransactions()), (std::vector<std::string>{"A", "B"}));
        EXPECT_EQ(idsIn(log->getTransactions()), (std::vector<std::string>{"C"}));
        // A batch that would start with a bad body reads on past it.
        EXPECT_EQ(idsIn(log->getTransactions()), (std::vector<std::string>{"D"}));
        EXPECT_TRUE(capture_.contains("skipped 7 damaged bytes"));
        log->rewind();
    }
    // A torn last record, as a process ended mid-write leaves it.
    appendRaw(path, common::Bytes{100, 0, 0, 0, 1, 2, 3});

    // The next process cuts only the torn tail and counts every good record.
    auto log = readyLog();
    EXPECT_TRUE(capture_.contains("Cut 7 bytes of a torn record"));
    EXPECT_EQ(log->getTransactionCount(), 4u);
    ch::CHTransactions all;
    for (ch::CHTransactions batch; !(batch = log->getTransactions()).empty();) all.insert(all.end(), batch.begin(), batch.end());
    EXPECT_EQ(idsIn(all), (std::vector<std::string>{"A", "B", "C", "D"}));
    log->readTransactionsProcessed(4);
    EXPECT_EQ(*ch::RecordFile::size(path), 0u);
}

// An old log of `bytes` bytes: an archive of one transaction padded through its call's text.
std::string oldLogOf(std::size_t bytes) {
    std::size_t padding = 1;
    for (;;) {
        auto archive = ch::archiveTransactions({callTransaction("OLD", ch::CHTransactionType::Insert, std::string(padding, 'x'))});
        auto encoded = *common::plist::writeBinary(*archive);
        if (encoded.size() == bytes) return std::string(encoded.begin(), encoded.end());
        const std::size_t next = padding + bytes - encoded.size();
        padding = next == padding ? padding + 1 : next;
    }
}

TEST_F(TransactionLogTest, TheOldLogMigratesUpToOneMebibyteAndStaysWhenItHasNoSize) {
    const std::string old = TransactionLog::defaultLogDirectory() + "/tx.log";
    struct Case {
        std::optional<std::size_t> bytes;  // none: a folder in its place
        std::uint32_t migrated;
        bool kept;
        const char* line;
    } cases[] = {
        {1048576, 1, false, "Old transaction log is 1048576 bytes, proceeding with migration"},
        {1048577, 0, false, "Old transaction log is 1048577 bytes, above maximum limit of 1048576"},
        {std::nullopt, 0, true, "Could not get NSFileSize of old transaction log"},
    };
    for (const Case& c : cases) {
        capture_.clear();
        ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(TransactionLog::defaultLogDirectory())));
        if (c.bytes) {
            const std::string contents = *c.bytes == 1048576 ? oldLogOf(*c.bytes) : std::string(*c.bytes, 'x');
            ASSERT_TRUE(common::fs::writeFileAtomically(common::fs::hostPath(old), contents));
        } else {
            ASSERT_TRUE(common::fs::makeDirectories(common::fs::hostPath(old)));
        }
        auto log = readyLog(std::nullopt);
        EXPECT_TRUE(capture_.contains(c.line)) << c.line << "\n" << capture_.dump();
        EXPECT_EQ(log->getTransactionCount(), c.migrated) << c.line;
        EXPECT_EQ(std::filesystem::exists(common::fs::hostPath(old)), c.kept) << c.line;
        log->clear();
        std::error_code ec;
        std::filesystem::remove_all(common::fs::hostPath(old), ec);
    }
}

}  // namespace
}  // namespace calllogferry
