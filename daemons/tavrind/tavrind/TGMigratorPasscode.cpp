// The legacy passcode migration: older builds kept the device passcode itself in the user's
// keychain and the history of its (unsalted) hashes in a file. The key bag takes the passcode
// through the passcode writer, which also writes the current private record; the old history
// joins that record's.

#include "daemons/tavrind/tavrind/TGMigrator.h"
#include "daemons/tavrind/tavrind/TGMigratorStore.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Value;
using profiles::kGeneralLog;

constexpr std::string_view kLegacyPasscodeService = "Homlet";
constexpr std::string_view kLegacyPasscodeAccount = "DeviceLockPassword";

}  // namespace

void TGMigrator::migrateLegacyPasscode() {
    std::optional<common::Array> history;
    std::optional<Value> timestamp;
    if (auto legacy = migration::readDictionary(profiles::kLegacyPasscodeHistoryFilePath)) {
        if (auto it = legacy->find("Passcodes"); it != legacy->end() && it->second.array()) history = migration::convertedLegacyHistory(*it->second.array());
        if (auto it = legacy->find("Timestamp"); it != legacy->end()) timestamp = it->second;
    }
    auto stored = keychainData(kLegacyPasscodeService, std::string(kLegacyPasscodeAccount), false);
    if (!stored) {
        migration::removeItem(profiles::kLegacyPasscodeHistoryFilePath);
        return;
    }
    const std::string passcode(stored->begin(), stored->end());
    auto& writer = TGPasscodeManagerWriter::sharedManager();
    auto set = writer.changePasscode(writer.isPasscodeSet() ? passcode : std::string(), passcode);
    kGeneralLog.notice("Setting passcode. Result: %d", set ? 0 : static_cast<int>(set.error().code()));
    if (set && (history || timestamp)) {
        common::Dictionary record = writer.privatePasscodeDict().value_or(common::Dictionary{});
        const std::string historyKey(kPrivatePasscodeHistoryKey), characteristicsKey(kPrivatePasscodeCharacteristicsKey);
        if (history) {
            common::Array merged = record.count(historyKey) && record[historyKey].array() ? *record[historyKey].array() : common::Array{};
            merged.insert(merged.end(), history->begin(), history->end());
            if (merged.size() > kPasscodeHistoryLimit) merged.resize(kPasscodeHistoryLimit);
            record[historyKey] = Value(std::move(merged));
        }
        if (timestamp && record.count(characteristicsKey) && record[characteristicsKey].dictionary())
            (*record[characteristicsKey].dictionary())[std::string(kPrivatePasscodeCharacteristicTimestampKey)] = *timestamp;
        if (auto written = writer.setPrivatePasscodeDict(record); !written) kGeneralLog.error("Could not store the passcode record: %@", written.error());
    }
    // The old item holds the passcode in clear: it goes even when the key bag refused it, as no
    // later pass would ever take it.
    removeKeychainString(kLegacyPasscodeService, std::string(kLegacyPasscodeAccount), false);
    migration::removeItem(profiles::kLegacyPasscodeHistoryFilePath);
}

}  // namespace tavrind
