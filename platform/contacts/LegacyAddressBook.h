#pragma once
// The legacy contacts database, as the contacts doctor and the accounts system's contacts owner
// use it: one SQLite file in the address-book folder, shared by every process that opens it.
//
// Records: sources (the local source, which belongs to no account, and the sources of contacts
// accounts), each with an enabled flag that decides whether its contacts are shown; contacts
// accounts, named by the identifier of the account they mirror, each with a default source;
// persons and groups, each in one source. Record numbers are the rows' numbers; "the database's
// order" is ascending record number.
//
// Changes to single records (add, remove, enable) are staged in an open transaction until
// save(); a handle released without saving drops them. The operations on whole sources (moving
// or deleting all their records) and the maintenance operations (integrity check, sort data,
// search index, default-source repair, linking, pending merge or delete actions) save what they
// change, staged changes included.
//
// Every operation appends one line to the call log beside the file (kCallLogName), so tests of
// the database's users read the calls in the order they were made, from every process.
//
// Thread-safe: each call runs on the handle's own serial queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"

namespace platform::contacts::legacy {

inline constexpr std::string_view kDatabaseName = "LegacyAddressBook.sqlitedb";
inline constexpr std::string_view kCallLogName = "LegacyAddressBook-calls.log";
// The people picker's preference domain (the mobile user's).
inline constexpr std::string_view kPeoplePickerPrefsDomain = "com.tamsor.PeoplePicker";

inline constexpr std::string_view kLegacyErrorDomain = "com.tamsor.platform.contacts.legacy.ErrorDomain";
enum class LegacyError : std::int64_t {
    NoSuchRecord = 1,
    InjectedFailure = 2,  // failNext() asked for it
};

using RecordID = std::int64_t;

// True while the device has a passcode and has not been unlocked since it started.
bool deviceIsBeforeFirstUnlockWithDataProtected();
// The folder of the database (a device path); none when it does not exist.
std::optional<std::string> copyDatabaseDirectory();

// Operations a test can make fail (the next `count` calls, in any process).
enum class Fault { CreateAccount, CreateSource, Save };

class AddressBook {
public:
    struct Options {
        // Linking runs in this process rather than being handed to the contacts daemon.
        bool forceInProcessLinking = false;
        // The handle of a background process (it never waits for the user).
        bool background = false;
    };
    // A handle on the database in `directory` (a device path, made if missing); the file is made
    // on first open.
    static common::Result<std::shared_ptr<AddressBook>> open(std::string directory, Options options);
    static common::Result<std::shared_ptr<AddressBook>> open(Options options);
    ~AddressBook();
    AddressBook(const AddressBook&) = delete;
    AddressBook& operator=(const AddressBook&) = delete;

    // Maintenance.
    common::Result<void> integrityCheck();
    // Whether every person's sort key matches its name. `checkFlag` in: the caller wants the
    // answer; out: still true when the answer may be acted on.
    common::Result<bool> isSortDataValid(bool& checkFlag);
    common::Result<void> rebuildSearchIndex();
    // Recomputes every sort key, `batchSize` persons per statement.
    common::Result<void> resetSortData(int batchSize);
    // Makes a local source when none exists and clears default sources that are gone.
    common::Result<void> checkDefaultSourceIntegrityAndUpdateIfNeeded();
    // Whether the link data was made by this version of the linker.
    common::Result<bool> isLinkDataValid();
    // Links up to `limit` of the most recently added unlinked persons to persons of the same
    // name; answers whether unlinked persons remain. A limit of 0 or less handles all of them.
    common::Result<bool> linkRecentlyAddedPeople(std::int64_t limit);
    // Carries out and forgets the queued merge or delete actions.
    common::Result<void> performPendingMergeOrDeleteAction();

    // Sources and accounts.
    common::Result<std::optional<RecordID>> localSource();
    common::Result<std::optional<RecordID>> accountWithIdentifier(std::string_view identifier);
    common::Result<RecordID> addAccount(std::string_view identifier);
    // Removes the account with its sources and their records.
    common::Result<void> removeAccount(RecordID account);
    common::Result<std::vector<RecordID>> sourcesOfAccount(RecordID account);
    common::Result<std::optional<RecordID>> defaultSourceOfAccount(RecordID account);
    // A new source of the account, its default source when it has none.
    common::Result<RecordID> addSource(RecordID account);
    common::Result<bool> sourceEnabled(RecordID source);
    common::Result<void> setSourceEnabled(RecordID source, bool enabled);
    // Moves every person and group of `from` into `to`; false when `from` held none.
    common::Result<bool> moveAllRecordsInSourceToSource(RecordID from, RecordID to);
    common::Result<bool> deleteAllRecordsInSource(RecordID source);
    common::Result<std::int64_t> personCount(RecordID source);
    common::Result<std::int64_t> groupCount(RecordID source);
    common::Result<RecordID> addPerson(RecordID source, std::string_view firstName, std::string_view lastName);
    common::Result<RecordID> addGroup(RecordID source, std::string_view name);
    // Gives the records added since the last call their sort keys and link state.
    common::Result<void> processAddedRecords();
    common::Result<void> save();

    // For tests that set the database up.
    common::Result<void> queueMergeAction(RecordID person, RecordID into);
    common::Result<void> queueDeleteAction(RecordID person);
    common::Result<void> spoilSortData();
    common::Result<void> spoilLinkData();
    common::Result<void> failNext(Fault fault, std::int64_t count);
    // The persons linked with `person` (itself included), in the database's order.
    common::Result<std::vector<RecordID>> linkedPersons(RecordID person);
    common::Result<std::int64_t> pendingActionCount();

    // The call log in the folder, oldest first.
    static std::vector<std::string> callLog(std::string_view directory);

private:
    struct State;
    explicit AddressBook(std::unique_ptr<State> state);
    template <class F>
    auto onQueue(std::string call, F&& f) -> decltype(f());

    std::unique_ptr<State> state_;
};

}  // namespace platform::contacts::legacy
