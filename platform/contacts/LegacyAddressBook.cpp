/*
 * Keeps an address book in a SQLite database inside a given directory and runs the record and
 * maintenance calls one at a time on a serial queue. A call enters through onQueue, which opens
 * the store on first use, appends the call's name to a log file and then runs the body against the
 * shared State. Record edits gather in one staged transaction that lasts until save(), while
 * maintenance calls commit at once and carry along whatever is staged. Reads use the same
 * connection, so they see staged edits before these are saved.
 */
#include "platform/contacts/LegacyAddressBook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/log/Log.h"
#include "platform/contacts/ContactsConstants.h"
#include "platform/contacts/StoreFiles.h"
#include "platform/device/Device.h"
#include "platform/dispatch/Queue.h"
#include "platform/sqlite/Database.h"

namespace platform::contacts::legacy {

namespace {

const common::Log kLegacyLog{"com.tamsor.platform.contacts", "legacy"};

// The linker's version: link data made by another reads as invalid.
constexpr std::string_view kLinkDataVersion = "1";

// A new store starts with one enabled local source that belongs to no account, so removing an
// account cannot cascade to it. The link_data_version row has to agree with kLinkDataVersion, or a
// fresh store would read as invalid. The columns link, default_source, search_index.person and
// pending_actions.person carry no foreign key, so deleting a row leaves references to it behind
// until a maintenance call tidies them.
constexpr std::string_view kCreateLegacyTables = R"(
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    identifier TEXT NOT NULL UNIQUE,
    default_source INTEGER);
CREATE TABLE sources (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    account INTEGER REFERENCES accounts (id) ON DELETE CASCADE,
    is_local INTEGER NOT NULL DEFAULT 0,
    enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE persons (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source INTEGER NOT NULL REFERENCES sources (id) ON DELETE CASCADE,
    first TEXT NOT NULL,
    last TEXT NOT NULL,
    sort_key TEXT,
    link INTEGER,
    linked INTEGER NOT NULL DEFAULT 0);
CREATE INDEX persons_by_source ON persons (source);
CREATE TABLE groups (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source INTEGER NOT NULL REFERENCES sources (id) ON DELETE CASCADE,
    name TEXT NOT NULL);
CREATE TABLE search_index (person INTEGER PRIMARY KEY, words TEXT NOT NULL);
CREATE TABLE pending_actions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    action TEXT NOT NULL CHECK (action IN ('merge', 'delete')),
    person INTEGER NOT NULL,
    into_person INTEGER);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE injected_faults (name TEXT PRIMARY KEY, remaining INTEGER NOT NULL);
INSERT INTO sources (is_local, enabled) VALUES (1, 1);
INSERT INTO meta (key, value) VALUES ('link_data_version', '1');
)";

// First "Ann" and last "Lee" give "lee ann". The check, the reset and the filling of new rows all
// splice in this one expression; if one of them computed the key differently, rows would keep
// reading as stale.
constexpr std::string_view kSortKey = "lower(last || ' ' || first)";

common::Unexpected legacyFailure(LegacyError code, std::string description) {
    return common::fail(std::string(kLegacyErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

// These strings are the primary keys of injected_faults and are stored on disk, so renaming one
// cuts it off from counts already saved under the old name.
std::string faultName(Fault fault) {
    switch (fault) {
        case Fault::CreateAccount: return "create_account";
        case Fault::CreateSource: return "create_source";
        case Fault::Save: return "save";
    }
    return "unknown";
}

}  // namespace

// True only when a passcode is set and the device has not been unlocked since boot; without a
// passcode the answer is false. A lock state that cannot be read is logged and also gives false.
bool deviceIsBeforeFirstUnlockWithDataProtected() {
    auto state = device::Device::shared().lockState();
    if (!state) {
        kLegacyLog.error("cannot read the lock state: %@", state.error());
        return false;
    }
    return state->passcodeSet && !state->unlockedSinceBoot;
}

// The check is made on the host path, but the device path is returned, since the rest of this code
// maps paths itself when it opens files. The error_code overload turns a missing or unreadable
// folder into nullopt instead of an exception.
std::optional<std::string> copyDatabaseDirectory() {
    std::error_code ec;
    if (!std::filesystem::is_directory(common::fs::hostPath(kAddressBookFolder), ec)) return std::nullopt;
    return std::string(kAddressBookFolder);
}

// Members are destroyed in reverse order, so staged has to stay declared after db: a transaction
// must end before the connection it runs on. db is null until ready() makes it, and the other
// methods that use it count on ready() having run first.
struct AddressBook::State {
    Queue queue = Queue::serial("com.tamsor.platform.contacts.legacy");
    std::string directory;
    std::string path;
    std::unique_ptr<sqlite::Database> db;
    std::optional<sqlite::Transaction> staged;

    std::string callLogPath() const { return directory + "/" + std::string(kCallLogName); }

    // O_APPEND puts each write at the current end of the file, even when another process has added
    // lines meanwhile, and O_NOFOLLOW refuses a symbolic link in the log's place. The caller owns
    // the descriptor and closes it; a negative value means the open failed.
    int openCallLog() const {
        return ::open(common::fs::hostPath(callLogPath()).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    }

    // Logging does not decide the outcome of a call: a log that cannot be opened is passed over
    // silently, and a short write is only reported.
    void logCall(const std::string& call) const {
        const std::string line = call + "\n";
        int fd = openCallLog();
        if (fd < 0) return;
        // One write: lines of several processes never interleave.
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            kLegacyLog.error("cannot log the call %{public}s", call);
        ::close(fd);
    }

    // Does the opening work once and returns at once when db is set. The directory has to exist
    // before SQLite can create a file in it.
    common::Result<void> ready() {
        if (db) return {};
        TRY(common::fs::makePath(directory, 0755));
        sqlite::DatabaseOptions options;
        options.mode = 0644;
        options.queue = queue;
        options.schema.version = 1;
        options.schema.create = [](sqlite::Database& d) { return d.executeScript(kCreateLegacyTables); };
        db = std::make_unique<sqlite::Database>(path, std::move(options));
        TRY(db->open());
        // Creates the log if it is not there yet, so that it exists when its path is handed on
        // with the database files below.
        if (int fd = openCallLog(); fd >= 0) ::close(fd);
        giveStoreFilesToMobile(directory, {path, path + "-wal", path + "-shm", callLogPath()}, kLegacyLog);
        return {};
    }

    // Record changes wait in one transaction until save().
    common::Result<void> stage() {
        // A transaction already open is reused, so edits from several calls end up in the same one
        // and are saved or dropped together.
        if (!staged) staged.emplace(TRY(db->begin()));
        return {};
    }

    // With nothing staged this succeeds without doing anything. The transaction is let go whether
    // or not the commit worked, so the next edit begins a new one.
    common::Result<void> commitStaged() {
        if (!staged) return {};
        auto result = staged->commit();
        staged.reset();
        return result;
    }

    // Maintenance saves what it changes, staged changes with it.
    template <class F>
    common::Result<void> maintain(F&& body) {
        // Joining the staged transaction means that addPerson followed by rebuildSearchIndex
        // indexes the new person and also saves them, with no call to save().
        TRY(stage());
        TRY(body());
        return commitStaged();
    }

    // Uses up one injected failure. With remaining at 2, two calls in a row answer true and leave
    // 1 and then 0, and the third answers false. A fault that was never set has no row and answers
    // false too.
    common::Result<bool> takeFault(Fault fault) {
        auto remaining = TRY(db->cached("SELECT remaining FROM injected_faults WHERE name = ?"));
        TRY(remaining.bindAll(faultName(fault)));
        if (!TRY(remaining.step()) || TRY(remaining.integer(0)) <= 0) return false;
        TRY(db->execute("UPDATE injected_faults SET remaining = remaining - 1 WHERE name = ?", faultName(fault)));
        return true;
    }

    // The query must yield a row, because the result of step() is not looked at. Callers pass a
    // COUNT(*), or check with existing() first.
    template <class... Args>
    common::Result<std::int64_t> integer(std::string_view sql, const Args&... args) {
        auto statement = TRY(db->cached(sql));
        TRY(statement.bindAll(args...));
        TRY(statement.step());
        return statement.integer(0);
    }

    // No row and a NULL column both come back as an empty optional, so a caller cannot tell them
    // apart.
    template <class... Args>
    common::Result<std::optional<std::int64_t>> optionalInteger(std::string_view sql, const Args&... args) {
        auto statement = TRY(db->cached(sql));
        TRY(statement.bindAll(args...));
        if (!TRY(statement.step())) return std::optional<std::int64_t>();
        return statement.optionalInteger(0);
    }

    // Reads the whole result before returning, which lets a caller change the same table while it
    // walks the list, as linkRecentlyAddedPeople does.
    template <class... Args>
    common::Result<std::vector<RecordID>> ids(std::string_view sql, const Args&... args) {
        auto statement = TRY(db->cached(sql));
        TRY(statement.bindAll(args...));
        std::vector<RecordID> out;
        while (TRY(statement.step())) out.push_back(TRY(statement.integer(0)));
        return out;
    }

    // A table name cannot be bound as a parameter, so it is spliced into the SQL; pass fixed names
    // only, as the callers here do. Records that are staged but not saved count as existing.
    common::Result<void> existing(std::string_view table, RecordID id) {
        if (TRY(integer("SELECT COUNT(*) FROM " + std::string(table) + " WHERE id = ?", id)) == 0)
            return legacyFailure(LegacyError::NoSuchRecord, std::string(table) + " record " + std::to_string(id) + " does not exist");
        return {};
    }

    // Joins a person to the lowest-numbered other person whose names match without regard to case.
    // The group is known by the id stored in link. If 1, 5 and 9 share a name, linking 9 finds 1
    // unlinked and gives both link 1; linking 5 then finds 1 and takes link 1 as well. Returns
    // false when the person is gone or has no match.
    common::Result<bool> linkPerson(RecordID person) {
        auto row = TRY(db->cached("SELECT lower(first), lower(last) FROM persons WHERE id = ?"));
        TRY(row.bindAll(person));
        if (!TRY(row.step())) return false;
        const std::string first = TRY(row.text(0)), last = TRY(row.text(1));
        row.reset();
        std::optional<std::int64_t> partnerLink;
        // Persons with neither name are left out, since otherwise all of them would match one
        // another and form one group.
        if (!first.empty() || !last.empty()) {
            auto partner = TRY(db->cached(
                "SELECT COALESCE(link, id) FROM persons WHERE id != ? AND lower(first) = ? AND lower(last) = ? ORDER BY id LIMIT 1"));
            TRY(partner.bindAll(person, first, last));
            if (TRY(partner.step())) partnerLink = TRY(partner.integer(0));
        }
        if (partnerLink) {
            // The second id gives the person who heads the group their own link. Without it the
            // head would keep a NULL link and linkedPersons would miss them.
            TRY(db->execute("UPDATE persons SET link = ? WHERE id = ? OR id = ?", *partnerLink, person, *partnerLink));
        }
        // The mark means examined, not matched. It is set without a partner too, so that
        // linkRecentlyAddedPeople does not pick the same person again.
        TRY(db->execute("UPDATE persons SET linked = 1 WHERE id = ?", person));
        return partnerLink.has_value();
    }
};

// A store that cannot be opened fails the call before anything is logged or run. The log line is
// written ahead of the body, so calls that go on to fail are logged as well. Bodies already run on
// the queue and work through state_ rather than through the public methods.
template <class F>
auto AddressBook::onQueue(std::string call, F&& f) -> decltype(f()) {
    return state_->queue.syncValue([&]() -> decltype(f()) {
        TRY(state_->ready());
        state_->logCall(call);
        return f();
    });
}

AddressBook::AddressBook(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Edits made since the last commit are discarded, not saved. The transaction is released before
// the database it belongs to, and "close" is logged only if a database had been made.
AddressBook::~AddressBook() {
    state_->queue.syncValue([&] {
        if (state_->staged) {
            kLegacyLog.info("dropping unsaved changes");
            state_->staged.reset();
        }
        if (state_->db) state_->logCall("close");
        state_->db.reset();
        return 0;
    });
}

// The empty body makes onQueue open the store now, so a failure is returned here and not by the
// first real call. The options go into the log line and are not kept in the state.
common::Result<std::shared_ptr<AddressBook>> AddressBook::open(std::string directory, Options options) {
    auto state = std::make_unique<State>();
    state->directory = std::move(directory);
    state->path = state->directory + "/" + std::string(kDatabaseName);
    std::shared_ptr<AddressBook> book(new AddressBook(std::move(state)));
    TRY(book->onQueue(std::string("open forceInProcessLinking=") + (options.forceInProcessLinking ? "1" : "0") +
                          " background=" + (options.background ? "1" : "0"),
                      []() -> common::Result<void> { return {}; }));
    return book;
}

common::Result<std::shared_ptr<AddressBook>> AddressBook::open(Options options) {
    return open(std::string(kAddressBookFolder), options);
}

// Going through maintain() means that a successful check also commits staged edits.
common::Result<void> AddressBook::integrityCheck() {
    return onQueue("integrityCheck", [&] { return state_->maintain([&] { return state_->db->integrityCheck(); }); });
}

// Answers whether every stored sort key is current. checkFlag is both read and written: it stays
// true only if it came in true and stale keys were found. With two stale keys and the flag set,
// the result is false and the flag stays true; with none, the result is true and the flag is
// cleared.
common::Result<bool> AddressBook::isSortDataValid(bool& checkFlag) {
    return onQueue("isSortDataValid", [&]() -> common::Result<bool> {
        // IS NOT treats NULL as an ordinary value, so persons whose key was never filled count as
        // stale. With != the comparison would give NULL and pass them over.
        const auto stale = TRY(state_->integer("SELECT COUNT(*) FROM persons WHERE sort_key IS NOT " + std::string(kSortKey)));
        checkFlag = checkFlag && stale > 0;
        return stale == 0;
    });
}

// Emptying and refilling happen in one transaction, so other connections do not see a half-built
// index. Rows of deleted persons disappear here.
common::Result<void> AddressBook::rebuildSearchIndex() {
    return onQueue("rebuildSearchIndex", [&] {
        return state_->maintain([&]() -> common::Result<void> {
            TRY(state_->db->execute("DELETE FROM search_index"));
            return state_->db->execute("INSERT INTO search_index (person, words) SELECT id, lower(first || ' ' || last) FROM persons");
        });
    });
}

// Each pass repairs up to one batch of stale keys, and repaired rows no longer match the inner
// query, so the loop moves forward. All passes share one transaction and are committed together at
// the end.
common::Result<void> AddressBook::resetSortData(int batchSize) {
    return onQueue("resetSortData " + std::to_string(batchSize), [&] {
        return state_->maintain([&]() -> common::Result<void> {
            // A batch of zero or less becomes 1. With zero, LIMIT would select nothing and the
            // count of changed rows could never fall below the batch, so the loop would not end.
            const std::int64_t batch = std::max(batchSize, 1);
            for (;;) {
                TRY(state_->db->execute("UPDATE persons SET sort_key = " + std::string(kSortKey) + " WHERE id IN (SELECT id FROM persons WHERE sort_key IS NOT " +
                                            std::string(kSortKey) + " LIMIT ?)",
                                        batch));
                // A pass that was not full was the last one. 250 stale keys in batches of 100 take
                // passes of 100, 100 and 50; 200 keys need a third pass that changes nothing.
                if (state_->db->changes() < batch) return {};
            }
        });
    });
}

common::Result<void> AddressBook::checkDefaultSourceIntegrityAndUpdateIfNeeded() {
    return onQueue("checkDefaultSourceIntegrity", [&] {
        return state_->maintain([&]() -> common::Result<void> {
            if (TRY(state_->integer("SELECT COUNT(*) FROM sources WHERE is_local = 1")) == 0) {
                kLegacyLog.info("making the missing local source");
                TRY(state_->db->execute("INSERT INTO sources (is_local, enabled) VALUES (1, 1)"));
            }
            // Clears a default that no longer names a source of the same account. No replacement
            // is chosen here; the next addSource for that account fills the gap.
            return state_->db->execute(
                "UPDATE accounts SET default_source = NULL WHERE default_source IS NOT NULL AND default_source NOT IN "
                "(SELECT id FROM sources WHERE account = accounts.id)");
        });
    });
}

common::Result<bool> AddressBook::isLinkDataValid() {
    return onQueue("isLinkDataValid", [&]() -> common::Result<bool> {
        auto version = TRY(state_->db->cached("SELECT value FROM meta WHERE key = 'link_data_version'"));
        return TRY(version.step()) && TRY(version.text(0)) == kLinkDataVersion;
    });
}

// Works from the newest person down and returns whether unexamined persons remain, so a caller can
// repeat it. With five waiting and a limit of 2, successive calls leave 3, 1 and 0 and answer
// true, true and false.
common::Result<bool> AddressBook::linkRecentlyAddedPeople(std::int64_t limit) {
    return onQueue("linkRecentlyAddedPeople " + std::to_string(limit), [&]() -> common::Result<bool> {
        bool remain = false;
        TRY(state_->maintain([&]() -> common::Result<void> {
            // SQLite reads a negative LIMIT as no limit, so a limit of zero or less takes
            // everyone.
            const auto batch = TRY(state_->ids("SELECT id FROM persons WHERE linked = 0 ORDER BY id DESC LIMIT ?", limit > 0 ? limit : -1));
            for (RecordID person : batch) TRY(state_->linkPerson(person));
            remain = TRY(state_->integer("SELECT COUNT(*) FROM persons WHERE linked = 0")) > 0;
            return {};
        }));
        return remain;
    });
}

common::Result<void> AddressBook::performPendingMergeOrDeleteAction() {
    return onQueue("performPendingMergeOrDeleteAction", [&] {
        return state_->maintain([&]() -> common::Result<void> {
            struct Action {
                std::string kind;
                RecordID person;
                std::optional<RecordID> into;
            };
            std::vector<Action> actions;
            {
                // The queue is read in full, in the order it was filled, before any person is
                // changed.
                auto rows = TRY(state_->db->cached("SELECT action, person, into_person FROM pending_actions ORDER BY id"));
                while (TRY(rows.step())) actions.push_back({TRY(rows.text(0)), TRY(rows.integer(1)), TRY(rows.optionalInteger(2))});
            }
            // Take 7 merged into 4, where 2 and 7 share link 2 and 4 has none. The update gives 4,
            // 2 and 7 link 4, and the delete then removes 7, leaving 2 and 4 linked. The update
            // has to come first, because it looks up the group through the row about to be
            // deleted.
            for (const Action& action : actions) {
                // A merge keeps the person merged into, linked with everything the other was.
                if (action.kind == "merge" && action.into)
                    TRY(state_->db->execute("UPDATE persons SET link = (SELECT COALESCE(link, id) FROM persons WHERE id = ?1) "
                                            "WHERE id = ?1 OR link = (SELECT link FROM persons WHERE id = ?2)",
                                            *action.into, action.person));
                TRY(state_->db->execute("DELETE FROM persons WHERE id = ?", action.person));
            }
            // Clearing the queue in the same transaction as the changes keeps an action from being
            // applied a second time.
            return state_->db->execute("DELETE FROM pending_actions");
        });
    });
}

common::Result<std::optional<RecordID>> AddressBook::localSource() {
    return onQueue("localSource", [&] { return state_->optionalInteger("SELECT id FROM sources WHERE is_local = 1 ORDER BY id LIMIT 1"); });
}

common::Result<std::optional<RecordID>> AddressBook::accountWithIdentifier(std::string_view identifier) {
    return onQueue("accountWithIdentifier " + std::string(identifier),
                   [&] { return state_->optionalInteger("SELECT id FROM accounts WHERE identifier = ?", identifier); });
}

// The fault is checked before staging, so an injected failure leaves no row behind. The returned
// id can be used at once, though the row is saved only by save() or a maintenance call. An
// identifier already present fails on the UNIQUE constraint.
common::Result<RecordID> AddressBook::addAccount(std::string_view identifier) {
    return onQueue("addAccount " + std::string(identifier), [&]() -> common::Result<RecordID> {
        if (TRY(state_->takeFault(Fault::CreateAccount))) return legacyFailure(LegacyError::InjectedFailure, "account creation failed as asked");
        TRY(state_->stage());
        TRY(state_->db->execute("INSERT INTO accounts (identifier) VALUES (?)", identifier));
        return state_->db->lastInsertRowId();
    });
}

// Only the account row is named here; removing its sources, and with them their persons and
// groups, is left to the cascades in the schema.
common::Result<void> AddressBook::removeAccount(RecordID account) {
    return onQueue("removeAccount " + std::to_string(account), [&]() -> common::Result<void> {
        TRY(state_->existing("accounts", account));
        TRY(state_->stage());
        return state_->db->execute("DELETE FROM accounts WHERE id = ?", account);
    });
}

common::Result<std::vector<RecordID>> AddressBook::sourcesOfAccount(RecordID account) {
    return onQueue("sourcesOfAccount " + std::to_string(account),
                   [&] { return state_->ids("SELECT id FROM sources WHERE account = ? ORDER BY id", account); });
}

// An empty result can mean an unknown account as well as one without a default source.
common::Result<std::optional<RecordID>> AddressBook::defaultSourceOfAccount(RecordID account) {
    return onQueue("defaultSourceOfAccount " + std::to_string(account),
                   [&] { return state_->optionalInteger("SELECT default_source FROM accounts WHERE id = ?", account); });
}

// An account's first source becomes its default, and later ones leave that choice alone. The
// account is checked before the fault, so a call with an unknown account does not use one up.
common::Result<RecordID> AddressBook::addSource(RecordID account) {
    return onQueue("addSource " + std::to_string(account), [&]() -> common::Result<RecordID> {
        TRY(state_->existing("accounts", account));
        if (TRY(state_->takeFault(Fault::CreateSource))) return legacyFailure(LegacyError::InjectedFailure, "source creation failed as asked");
        TRY(state_->stage());
        TRY(state_->db->execute("INSERT INTO sources (account) VALUES (?)", account));
        const RecordID source = state_->db->lastInsertRowId();
        TRY(state_->db->execute("UPDATE accounts SET default_source = ? WHERE id = ? AND default_source IS NULL", source, account));
        return source;
    });
}

common::Result<bool> AddressBook::sourceEnabled(RecordID source) {
    return onQueue("sourceEnabled " + std::to_string(source), [&]() -> common::Result<bool> {
        TRY(state_->existing("sources", source));
        return TRY(state_->integer("SELECT enabled FROM sources WHERE id = ?", source)) != 0;
    });
}

common::Result<void> AddressBook::setSourceEnabled(RecordID source, bool enabled) {
    return onQueue("setSourceEnabled " + std::to_string(source) + " " + (enabled ? "1" : "0"), [&]() -> common::Result<void> {
        // An UPDATE that matches no row is not an error in SQL, so without this check a wrong id
        // would pass as success.
        TRY(state_->existing("sources", source));
        TRY(state_->stage());
        return state_->db->execute("UPDATE sources SET enabled = ? WHERE id = ?", enabled ? 1 : 0, source);
    });
}

// Returns whether anything moved, so two valid sources with nothing to move give false and not an
// error. The move is committed at once.
common::Result<bool> AddressBook::moveAllRecordsInSourceToSource(RecordID from, RecordID to) {
    return onQueue("moveAllRecords " + std::to_string(from) + " " + std::to_string(to), [&]() -> common::Result<bool> {
        TRY(state_->existing("sources", from));
        TRY(state_->existing("sources", to));
        std::int64_t moved = 0;
        TRY(state_->maintain([&]() -> common::Result<void> {
            TRY(state_->db->execute("UPDATE persons SET source = ? WHERE source = ?", to, from));
            // The count covers only the latest statement, so it is read before the groups are
            // updated.
            moved = state_->db->changes();
            TRY(state_->db->execute("UPDATE groups SET source = ? WHERE source = ?", to, from));
            moved += state_->db->changes();
            return {};
        }));
        return moved > 0;
    });
}

// The source itself stays, and the result is true even if it held nothing.
common::Result<bool> AddressBook::deleteAllRecordsInSource(RecordID source) {
    return onQueue("deleteAllRecords " + std::to_string(source), [&]() -> common::Result<bool> {
        TRY(state_->existing("sources", source));
        TRY(state_->maintain([&]() -> common::Result<void> {
            TRY(state_->db->execute("DELETE FROM persons WHERE source = ?", source));
            return state_->db->execute("DELETE FROM groups WHERE source = ?", source);
        }));
        return true;
    });
}

common::Result<std::int64_t> AddressBook::personCount(RecordID source) {
    return onQueue("personCount " + std::to_string(source), [&] { return state_->integer("SELECT COUNT(*) FROM persons WHERE source = ?", source); });
}

common::Result<std::int64_t> AddressBook::groupCount(RecordID source) {
    return onQueue("groupCount " + std::to_string(source), [&] { return state_->integer("SELECT COUNT(*) FROM groups WHERE source = ?", source); });
}

// The new row has a NULL sort key and is not marked linked. That is how processAddedRecords and
// linkRecentlyAddedPeople find it later.
common::Result<RecordID> AddressBook::addPerson(RecordID source, std::string_view firstName, std::string_view lastName) {
    return onQueue("addPerson " + std::to_string(source), [&]() -> common::Result<RecordID> {
        TRY(state_->existing("sources", source));
        TRY(state_->stage());
        TRY(state_->db->execute("INSERT INTO persons (source, first, last) VALUES (?, ?, ?)", source, firstName, lastName));
        return state_->db->lastInsertRowId();
    });
}

common::Result<RecordID> AddressBook::addGroup(RecordID source, std::string_view name) {
    return onQueue("addGroup " + std::to_string(source), [&]() -> common::Result<RecordID> {
        TRY(state_->existing("sources", source));
        TRY(state_->stage());
        TRY(state_->db->execute("INSERT INTO groups (source, name) VALUES (?, ?)", source, name));
        return state_->db->lastInsertRowId();
    });
}

// Fills only missing keys; outdated ones are left to resetSortData. The result is staged, so it
// still needs a save.
common::Result<void> AddressBook::processAddedRecords() {
    return onQueue("processAddedRecords", [&]() -> common::Result<void> {
        TRY(state_->stage());
        return state_->db->execute("UPDATE persons SET sort_key = " + std::string(kSortKey) + " WHERE sort_key IS NULL");
    });
}

common::Result<void> AddressBook::save() {
    return onQueue("save", [&]() -> common::Result<void> {
        if (TRY(state_->takeFault(Fault::Save))) {
            state_->staged.reset();
            return legacyFailure(LegacyError::InjectedFailure, "save failed as asked");
        }
        return state_->commitStaged();
    });
}

common::Result<void> AddressBook::queueMergeAction(RecordID person, RecordID into) {
    return onQueue("queueMergeAction", [&] {
        return state_->maintain([&] {
            return state_->db->execute("INSERT INTO pending_actions (action, person, into_person) VALUES ('merge', ?, ?)", person, into);
        });
    });
}

// The person is not checked here. If they are gone by the time the queue runs, the delete matches
// no row and does no harm.
common::Result<void> AddressBook::queueDeleteAction(RecordID person) {
    return onQueue("queueDeleteAction", [&] {
        return state_->maintain([&] { return state_->db->execute("INSERT INTO pending_actions (action, person) VALUES ('delete', ?)", person); });
    });
}

// A real key always holds the space between the two names, so 'stale' cannot equal one, and each
// person then reads as out of date.
common::Result<void> AddressBook::spoilSortData() {
    return onQueue("spoilSortData", [&] { return state_->maintain([&] { return state_->db->execute("UPDATE persons SET sort_key = 'stale'"); }); });
}

common::Result<void> AddressBook::spoilLinkData() {
    return onQueue("spoilLinkData", [&] {
        return state_->maintain([&] { return state_->db->execute("UPDATE meta SET value = '0' WHERE key = 'link_data_version'"); });
    });
}

// A new count replaces the old one instead of adding to it, and zero or less turns the fault off.
// The count is kept in the database, so other processes that use the same store meet the fault
// too.
common::Result<void> AddressBook::failNext(Fault fault, std::int64_t count) {
    return onQueue("failNext " + faultName(fault), [&] {
        return state_->maintain(
            [&] { return state_->db->execute("INSERT OR REPLACE INTO injected_faults (name, remaining) VALUES (?, ?)", faultName(fault), count); });
    });
}

// The person is always part of their own result, even without links, while an unknown id gives an
// empty list. The NULL test keeps unlinked persons from being grouped together.
common::Result<std::vector<RecordID>> AddressBook::linkedPersons(RecordID person) {
    return onQueue("linkedPersons " + std::to_string(person), [&] {
        return state_->ids(
            "SELECT id FROM persons WHERE id = ?1 OR (link IS NOT NULL AND link = (SELECT link FROM persons WHERE id = ?1)) ORDER BY id", person);
    });
}

common::Result<std::int64_t> AddressBook::pendingActionCount() {
    return onQueue("pendingActionCount", [&] { return state_->integer("SELECT COUNT(*) FROM pending_actions"); });
}

// Reads the file directly, without the queue or an open book, and leaves no line of its own. Lines
// come back oldest first, and a missing log gives an empty list.
std::vector<std::string> AddressBook::callLog(std::string_view directory) {
    std::vector<std::string> lines;
    std::ifstream in(common::fs::hostPath(std::string(directory) + "/" + std::string(kCallLogName)));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace platform::contacts::legacy
