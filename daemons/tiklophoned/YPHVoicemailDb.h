#pragma once
// The voicemail database: one row of `vmmeta` per voicemail in "tiklo.db" of the voicemail
// directory, beside the recordings ("<vm_number>.amr"). `YPHVoicemailDb` creates, migrates and
// opens the file and owns the reads; `YPHMutableVoicemailDb` adds every change. All SQLite work
// runs on the one serial queue "TikloVMDB": the reads and deleteAllVoicemailMetaAndBody wait for
// it (never call them there), the other changes are queued in call order and see the record as
// it is when they run. Failures are logged and change nothing; no operation reports an error.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/Queue.h"
#include "platform/telephonyremote/VoicemailRecord.h"

namespace platform::sqlite {
class Database;
}

namespace tiklophoned {

using platform::telephonyremote::VoicemailRef;

inline constexpr std::string_view kVoicemailDirectory = "/var/mobile/Library/Voicemail/";
inline constexpr std::string_view kVoicemailDatabasePath = "/var/mobile/Library/Voicemail/tiklo.db";

// The wrist's own recording path of a voicemail number.
std::string recordingPathForNumber(std::int64_t voicemailNumber);
// Removes a recording, only when `devicePath` names a file beneath the voicemail directory (no
// step of it may leave the directory); false with nothing removed otherwise.
bool removeRecordingBeneathVoicemailDirectory(const std::string& devicePath, const char* caller);

class YPHVoicemailDb {
public:
    static platform::Queue voicemailDBQueue();
    virtual ~YPHVoicemailDb();
    YPHVoicemailDb(const YPHVoicemailDb&) = delete;
    YPHVoicemailDb& operator=(const YPHVoicemailDb&) = delete;

    // Listed voicemails: flags hold neither 4 nor 8.
    std::uint32_t count();
    // The listed voicemail at `index` (date, then ident, descending); an empty record past the end.
    VoicemailRef getObjectAtIndex(std::int64_t index);
    // Any row with that ident, listed or not; null when none.
    VoicemailRef getById(std::uint32_t ident);

protected:
    YPHVoicemailDb();
    platform::sqlite::Database& db() { return *db_; }

private:
    void createDb();
    void migrateDb();
    void openDb();
    void prepareReadStatements();

    std::unique_ptr<platform::sqlite::Database> db_;
};

class YPHMutableVoicemailDb final : public YPHVoicemailDb {
public:
    static YPHMutableVoicemailDb& sharedInstance();

    void insertVoicemail(VoicemailRef record);
    void updateVoicemail(VoicemailRef record);
    void deleteVoicemail(VoicemailRef record);
    // Change the caller's record now, then queue the database change; markAsTrash also removes
    // the recording now.
    void markAsRead(const VoicemailRef& record);
    void markAsTrash(const VoicemailRef& record);
    // Every row and every recording the rows name; returns when they are gone.
    void deleteAllVoicemailMetaAndBody();

private:
    YPHMutableVoicemailDb();
    void prepareWriteStatements();
};

}  // namespace tiklophoned
