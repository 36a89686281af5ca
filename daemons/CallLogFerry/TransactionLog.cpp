#include "daemons/CallLogFerry/TransactionLog.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "daemons/CallLogFerry/Preferences.h"
#include "platform/callhistory/ProcessSupport.h"
#include "platform/callhistory/RecordFile.h"

namespace calllogferry {

namespace ch = platform::callhistory;

namespace {

// After damage, reading resumes at the next body that is a transaction.
bool isTransactionRecord(std::span<const std::uint8_t> body) { return ch::CHTransaction::fromArchivedData(body).has_value(); }

}  // namespace

std::string TransactionLog::defaultLogDirectory() {
    return ch::getMobileUserLibraryDirectoryPath() + "/" + std::string(kTransactionLogDirectoryName);
}

std::shared_ptr<TransactionLog> TransactionLog::create(std::string description, std::optional<std::string> fileName) {
    std::string file = fileName ? *fileName + ".log" : std::string(kDefaultLogFileName);
    auto log = std::shared_ptr<TransactionLog>(new TransactionLog(std::move(description), std::move(file)));
    log->registerForNotifications();
    return log;
}

TransactionLog::TransactionLog(std::string description, std::string fileName)
    : CHSynchronizedLoggable(std::move(description)),
      fileName_(std::move(fileName)),
      path_(defaultLogDirectory() + "/" + fileName_),
      earlyPath_(path_ + ".early") {
    fileOffset_ = readFileOffset();
}

TransactionLog::~TransactionLog() { unlockObservation_.remove(); }

void TransactionLog::registerForNotifications() {
    std::weak_ptr<TransactionLog> weak = weak_from_this();
    unlockObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(ch::kDeviceUnlockedNotification), nullptr, std::nullopt, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->handleDeviceUnlocked();
        });
    if (ch::CHGateKeeper::shared().hasDeviceBeenUnlockedSinceBoot()) {
        logHandle().log("Device has already been unlocked since boot");
        unlockObservation_.remove();
        createLogDirectoryAndFile();
    }
}

void TransactionLog::handleDeviceUnlocked() {
    execute([self = shared_from_this()] {
        self->unlockObservation_.remove();
        self->logHandle().log("Got device unlocked notification");
    });
    createLogDirectoryAndFile();
}

void TransactionLog::createLogDirectoryAndFile() {
    execute([self = shared_from_this()] {
        const auto& log = self->logHandle();
        if (ch::createDirectoryAtPath(defaultLogDirectory())) log.log("Created transaction log directory successfully");
        else log.error("Could not create transaction log directory at %{public}s", defaultLogDirectory());
        if (auto made = ch::RecordFile::createIfMissing(self->path_); made) log.log("Created empty transaction log at %{public}s", self->path_);
        else log.error("Could not create transaction log at %{public}s", self->path_);
        // A record the last process did not finish writing.
        if (auto cut = ch::RecordFile::cutTornTail(self->path_, isTransactionRecord); cut && *cut > 0)
            log.error("Cut %llu bytes of a torn record from %{public}s", static_cast<unsigned long long>(*cut), self->path_);
        // The old single-file log was the service's: its successor, the default log, takes it
        // (a device's log taking it instead would depend on which log became ready first).
        if (self->fileName_ == kDefaultLogFileName) self->migrateFromKeyedArchiverSync();
        self->unlocked_ = true;
        self->takeEarlyRecordsWhenSettled();
    });
}

void TransactionLog::takeEarlyRecordsWhenSettled() {
    if (ready_ || !unlocked_) return;
    // A batch read from the spool and not yet confirmed would be confirmed against the file.
    if (fileOffset_ != readFileOffset()) return;
    const auto& log = logHandle();
    (void)ch::RecordFile::cutTornTail(earlyPath_, isTransactionRecord);
    auto early = ch::RecordFile::read(earlyPath_, fileOffset_, kAllTransactions, isTransactionRecord);
    bool moved = static_cast<bool>(early);
    if (early && !early->bodies.empty()) {
        const auto before = ch::RecordFile::size(path_);
        auto file = ch::RecordFile::openForAppend(path_);
        moved = before && file;
        for (std::size_t i = 0; moved && i < early->bodies.size(); ++i) moved = static_cast<bool>(file->append(early->bodies[i]));
        moved = moved && file->flush();
        // All or none: the spool stays whole for the next start.
        if (!moved && before) (void)ch::RecordFile::truncate(path_, *before);
        if (moved) log.log("Moved %lu transactions logged before the first unlock to %{public}s", static_cast<unsigned long>(early->bodies.size()), path_);
    }
    if (moved) {
        // A process ended between the move and here sends the spool's records twice, never none.
        std::error_code ec;
        std::filesystem::remove(common::fs::hostPath(earlyPath_), ec);
        if (auto removed = helperPreferences().removeValue(earlyPath_); !removed)
            log.error("Could not forget the offset of %{public}s: %@", earlyPath_, removed.error());
    } else {
        log.error("Could not move the transactions of %{public}s to %{public}s; they stay there for the next start", earlyPath_, path_);
    }
    ready_ = true;
    fileOffset_ = readFileOffset();
    std::size_t total = 0;
    for (;;) {
        auto batch = getNTransactionsSync(kSomeTransactions);
        if (batch.empty()) break;
        total += batch.size();
    }
    transactionCount_ = static_cast<std::uint32_t>(total);
    fileOffset_ = readFileOffset();
    log.log("Initialized with %lu transactions", static_cast<unsigned long>(total));
}

void TransactionLog::migrateFromKeyedArchiverSync() {
    const auto& log = logHandle();
    const std::string old = defaultLogDirectory() + "/" + std::string(kOldLogFileName);
    const std::filesystem::path host = common::fs::hostPath(old);
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(host, ec);
    if (status.type() == std::filesystem::file_type::not_found) {
        log.log("Old transaction log at %{public}s does not exist, skipping migration", old);
        return;
    }
    if (ec) {
        log.error("Could not get attributes of old transaction log %{public}s: %{public}s", old, ec.message());
        return;
    }
    // Only a plain file has a size to go by.
    if (status.type() != std::filesystem::file_type::regular) {
        log.error("Could not get NSFileSize of old transaction log %{public}s: %{public}s", old, "not a regular file");
        return;
    }
    const auto size = std::filesystem::file_size(host, ec);
    if (ec) {
        log.error("Could not get NSFileSize of old transaction log %{public}s: %{public}s", old, ec.message());
        return;
    }
    if (size > kOldLogMaximumBytes) {
        log.log("Old transaction log is %ld bytes, above maximum limit of %ld", static_cast<long>(size), static_cast<long>(kOldLogMaximumBytes));
    } else {
        log.log("Old transaction log is %ld bytes, proceeding with migration", static_cast<long>(size));
        auto bytes = common::fs::readFile(host, kOldLogMaximumBytes);
        auto parsed = bytes ? common::plist::read(*bytes) : common::Result<common::Value>(common::Unexpected(bytes.error()));
        auto transactions = parsed ? ch::unarchiveTransactions(*parsed) : common::Result<ch::CHTransactions>(common::Unexpected(parsed.error()));
        if (!transactions) {
            log.error("Could not open %{public}s: %@", old, transactions.error());
            return;
        }
        if (transactions->empty()) {
            log.log("Did not find transactions to migrate");
            return;
        }
        log.log("Migrating %lu transactions", static_cast<unsigned long>(transactions->size()));
        auto file = ch::RecordFile::openForAppend(path_);
        if (!file) {
            // The old log stays for the next start.
            log.error("Could not open file handle for %{public}s", path_);
            return;
        }
        for (const ch::CHTransaction& transaction : *transactions)
            if (auto written = file->append(serializeTransaction(transaction)); !written)
                log.error("Could not append transaction: %@", written.error());
        (void)file->flush();
    }
    log.log("Removing old transaction log at %{public}s", old);
    if (std::filesystem::remove(host, ec) && !ec) log.log("Cleared local transaction log");
    else log.error("Could not remove old transaction log %{public}s: %{public}s", old, ec.message());
}

common::Bytes TransactionLog::serializeTransaction(const ch::CHTransaction& transaction) {
    auto archived = transaction.archivedDataWithError();
    return archived ? std::move(*archived) : common::Bytes{};
}

ch::CHTransactions TransactionLog::append(const ch::CHTransactions& transactions) {
    return executeSyncWithResult([&] { return appendSync(transactions); });
}

// The spool is made on first need, with the class that opens before the first unlock.
common::Result<void> TransactionLog::createEarlyFile() {
    if (std::filesystem::exists(common::fs::hostPath(earlyPath_))) return {};
    if (!ch::createDirectoryAtPath(defaultLogDirectory())) return common::fail(common::PlatformError::NotFound, "cannot create the log directory");
    TRY(ch::RecordFile::createIfMissing(earlyPath_));
    return common::fs::setProtectionClass(common::fs::hostPath(earlyPath_), common::fs::ProtectionClass::None);
}

ch::CHTransactions TransactionLog::appendSync(const ch::CHTransactions& transactions) {
    const auto& log = logHandle();
    if (!ready_) {
        if (auto made = createEarlyFile(); !made) log.error("Could not create %{public}s: %@", earlyPath_, made.error());
    }
    auto file = ch::RecordFile::openForAppend(activePath());
    if (!file) {
        log.error("Could not open file handle for %{public}s", activePath());
        return transactions;
    }
    ch::CHTransactions unwritten;
    bool update = false;
    std::uint32_t written = 0;
    for (const ch::CHTransaction& transaction : transactions) {
        const common::Bytes body = serializeTransaction(transaction);
        if (body.empty()) {
            // Never writable: nobody could send it either.
            log.error("Could not append transaction: it does not archive");
            continue;
        }
        if (auto appended = file->append(body); !appended) {
            log.error("Could not append transaction: %@", appended.error());
            unwritten.push_back(transaction);
            continue;
        }
        log.debug("Wrote %lu bytes of transaction to file", static_cast<unsigned long>(body.size() + 4));
        ++written;
        update = update || transaction.type == static_cast<std::int32_t>(ch::CHTransactionType::Update);
    }
    if (auto flushed = file->flush(); !flushed) log.error("Could not flush the transaction log: %@", flushed.error());
    // Only records on disk count: a count above the file would never drain. The spool's are
    // counted once the file takes them.
    if (!ready_) return unwritten;
    transactionCount_ += written;
    if (transactionCount_ == 0) return unwritten;
    log.log("Now have %lu transaction%{public}s", static_cast<unsigned long>(transactionCount_), transactionCount_ == 1 ? "" : "s");
    common::Value info(common::Dictionary{});
    info.set(std::string(kTransactionCountKey), common::Value(transactionCount_));
    if (update) info.set(std::string(kTransactionUpdateKey), true);
    platform::NotificationCenter::defaultCenter().post(std::string(kTransactionAddedNotification), nullptr, std::move(info));
    return unwritten;
}

ch::CHTransactions TransactionLog::getNTransactions(std::uint32_t n) {
    return executeSyncWithResult([&] { return getNTransactionsSync(n); });
}

ch::CHTransactions TransactionLog::getNTransactionsSync(std::uint32_t n) {
    const auto& log = logHandle();
    ch::CHTransactions out;
    // A batch ends before a record that does not decode; one that would end empty reads on.
    bool stopped = false;
    while (out.empty() && !stopped) {
        auto batch = ch::RecordFile::read(activePath(), fileOffset_, n, isTransactionRecord);
        if (!batch) {
            log.error("Could not read transaction log: %@", batch.error());
            break;
        }
        for (const auto& [at, length] : batch->skipped)
            log.error("Could not read transaction log: skipped %llu damaged bytes at offset %llu", static_cast<unsigned long long>(length),
                      static_cast<unsigned long long>(at));
        if (batch->stoppedAtBadLength) log.error("Could not read transaction log: a record's length runs past the file");
        stopped = batch->bodies.empty();
        for (std::size_t i = 0; i < batch->bodies.size(); ++i) {
            log.debug("Reading transaction of %u bytes", static_cast<unsigned>(batch->bodies[i].size()));
            auto transaction = ch::CHTransaction::fromArchivedData(batch->bodies[i]);
            if (!transaction) {
                log.error("Could not read transaction log: %@", transaction.error());
                // Behind the offset: it is not read again.
                fileOffset_ = batch->bodyEnds[i];
                if (!out.empty()) {
                    stopped = true;
                    break;
                }
                continue;
            }
            out.push_back(std::move(*transaction));
            fileOffset_ = batch->bodyEnds[i];
        }
    }
    log.log("Returning %lu transactions", static_cast<unsigned long>(out.size()));
    return out;
}

void TransactionLog::readTransactionsProcessed(std::uint32_t n) {
    executeSync([&] {
        readTransactionsProcessedSync(n);
        takeEarlyRecordsWhenSettled();
    });
}

void TransactionLog::readTransactionsProcessedSync(std::uint32_t n) {
    auto end = ch::RecordFile::size(activePath());
    if (end && fileOffset_ < *end) {
        transactionCount_ = n > transactionCount_ ? 0 : transactionCount_ - n;
        writeFileOffset();
    } else {
        clearSync();
    }
}

void TransactionLog::rewind() {
    executeSync([&] {
        fileOffset_ = readFileOffset();
        takeEarlyRecordsWhenSettled();
    });
}

void TransactionLog::clear() {
    executeSync([&] { clearSync(); });
}

void TransactionLog::clearSync() {
    const std::string& path = activePath();
    logHandle().log("Truncating file %{public}s", path);
    if (auto cut = ch::RecordFile::truncate(path); !cut) logHandle().error("Could not truncate %{public}s: %@", path, cut.error());
    transactionCount_ = 0;
    fileOffset_ = 0;
    writeFileOffset();
}

std::uint32_t TransactionLog::getTransactionCount() {
    return executeSyncWithResult([&] { return transactionCount_; });
}

void TransactionLog::writeFileOffset() {
    if (auto written = helperPreferences().setValue(activePath(), common::Value(static_cast<std::uint64_t>(fileOffset_))); !written)
        logHandle().error("Could not persist the offset of %{public}s: %@", activePath(), written.error());
}

std::uint64_t TransactionLog::readFileOffset() {
    auto stored = helperPreferences().copyValue(activePath());
    if (!stored || !stored->asUInt64()) {
        logHandle().log("Could not find file offset key in the preferences");
        return 0;
    }
    return *stored->asUInt64();
}

}  // namespace calllogferry
