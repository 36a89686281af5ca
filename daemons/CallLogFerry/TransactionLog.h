#pragma once
// The helper's durable queue of call transactions: a file of length-prefixed records
// (RecordFile) in "/var/mobile/Library/DialmereTransactions" and a read offset kept in the
// helper's preferences under the file's path. Reads move the offset in memory; confirming a
// batch persists it, or truncates the file once everything was read; rewinding goes back to the
// persisted offset. The file waits for the first unlock, as a protected file could not be opened
// before it; until then the log works on a spool of its own ("<file>.early", a file of the
// protection class open before the first unlock), so what is appended then is on disk at once.
// At the first unlock, once no batch read from the spool waits for its confirmation, what the
// spool holds unconfirmed moves to the end of the file and the spool goes; the default log
// ("transaction.log") first migrates the older single-archive log "tx.log". A record that does
// not decode is stepped over (a read never ends empty while good records follow it).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/Loggers.h"
#include "platform/notify/NotificationCenter.h"

namespace calllogferry {

inline constexpr std::string_view kTransactionLogDirectoryName = "DialmereTransactions";
inline constexpr std::string_view kDefaultLogFileName = "transaction.log";
inline constexpr std::string_view kOldLogFileName = "tx.log";
inline constexpr std::uint64_t kOldLogMaximumBytes = 1048576;
inline constexpr std::uint32_t kSomeTransactions = 100;
inline constexpr std::uint32_t kAllTransactions = 0x7FFFFFFF;

class TransactionLog : public platform::callhistory::CHSynchronizedLoggable,
                       public std::enable_shared_from_this<TransactionLog> {
public:
    // `fileName` none: "transaction.log"; else that name + ".log".
    static std::shared_ptr<TransactionLog> create(std::string description = "TransactionLog",
                                                  std::optional<std::string> fileName = std::nullopt);
    ~TransactionLog() override;

    // Answers the transactions it could not write.
    platform::callhistory::CHTransactions append(const platform::callhistory::CHTransactions& transactions);
    platform::callhistory::CHTransactions getNTransactions(std::uint32_t n);
    platform::callhistory::CHTransactions getSomeTransactions() { return getNTransactions(kSomeTransactions); }
    platform::callhistory::CHTransactions getTransactions() { return getNTransactions(kAllTransactions); }
    void readTransactionsProcessed(std::uint32_t n);
    // Back to the persisted offset: what was read and not confirmed is read again.
    void rewind();
    void clear();
    std::uint32_t getTransactionCount();

    static common::Bytes serializeTransaction(const platform::callhistory::CHTransaction& transaction);

    const std::string& path() const { return path_; }
    const std::string& earlyPath() const { return earlyPath_; }
    static std::string defaultLogDirectory();

private:
    TransactionLog(std::string description, std::string fileName);
    void registerForNotifications();
    void handleDeviceUnlocked();
    void createLogDirectoryAndFile();
    // Moves the spool into the file and makes the file the log, once nothing read from the
    // spool waits for its confirmation (else the confirmation or rewind does it).
    void takeEarlyRecordsWhenSettled();
    void migrateFromKeyedArchiverSync();
    // The file before the first unlock is the spool.
    const std::string& activePath() const { return ready_ ? path_ : earlyPath_; }
    common::Result<void> createEarlyFile();
    platform::callhistory::CHTransactions appendSync(const platform::callhistory::CHTransactions& transactions);
    platform::callhistory::CHTransactions getNTransactionsSync(std::uint32_t n);
    void readTransactionsProcessedSync(std::uint32_t n);
    void clearSync();
    void writeFileOffset();
    std::uint64_t readFileOffset();

    const std::string fileName_;
    const std::string path_;
    const std::string earlyPath_;
    std::uint32_t transactionCount_ = 0;
    // Of the active file.
    std::uint64_t fileOffset_ = 0;
    // The file was made (and its torn tail cut) after the first unlock, and the spool moved in.
    bool ready_ = false;
    // The file is made and waits for the spool.
    bool unlocked_ = false;
    platform::NotificationCenter::Observation unlockObservation_;
};

}  // namespace calllogferry
