#pragma once
// The code-signing store: "containers.sqlite3" in the daemon's library directory, one record
// per identifier (flags and data-container class), its info dictionary as a binary property
// list, and its child bundles. The schema is applied on every open (IF NOT EXISTS), so an
// existing file is used as it is; the connection is held exclusively for the life of the
// process. Every statement is parameterised. Used only on the code-signing mapping's queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "daemons/holletd/HLTCodeSigningEntry.h"
#include "platform/dispatch/Queue.h"

namespace platform::sqlite {
class Database;
}

namespace hollet {

class HLTSQLiteDB {
public:
    // Opens (or makes) the store in `parentDirectory`; none, after logging why, when it cannot.
    static std::unique_ptr<HLTSQLiteDB> open(const std::string& parentDirectory, platform::Queue queue);
    ~HLTSQLiteDB();

    // One transaction: the record (updated in place when it exists), its info and its children.
    common::Result<void> addCodeSigningEntry(const HLTCodeSigningEntry& entry, const std::string& identifier);
    // Exactly one record (with its info and children) goes; 66 over 68 when there is none.
    common::Result<void> deleteCodeSigningEntryWithIdentifier(const std::string& identifier);
    // 67 when there is none.
    common::Result<HLTCodeSigningEntry> codeSigningEntryWithIdentifier(const std::string& identifier);
    common::Result<void> invalidateCodeSigningWithIdentifier(const std::string& identifier);
    common::Result<void> invalidateCodeSigningForIdentifierAndAllChildren(const std::string& identifier);

    struct Enumeration {
        std::optional<common::Error> error;  // the last error recorded
        bool skippedRows = false;            // rows that could not be read were left out
    };
    Enumeration enumerateIdentifiersAndCodeSigningInfoUsingBlock(
        const std::function<void(const std::string&, const HLTCodeSigningEntry&)>& block);
    common::Result<std::vector<std::string>> childIdentifiersForParentIdentifier(const std::string& identifier);
    common::Result<std::string> parentIdentifierForChildIdentifier(const std::string& identifier);

    const std::string& path() const { return path_; }

private:
    HLTSQLiteDB(std::unique_ptr<platform::sqlite::Database> db, std::string path);
    common::Result<void> insertCodeSigningInfo(const HLTCodeSigningEntry& entry, const std::string& identifier);
    common::Result<void> insertCodeSigningData(const HLTCodeSigningEntry& entry, const std::string& identifier);

    std::unique_ptr<platform::sqlite::Database> db_;
    std::string path_;
};

}  // namespace hollet
