/*
 * Keeps play-activity events, a revision token, endpoint revisions and injected faults in one
 * SQLite file. The asynchronous methods post work to the serial queue in State, which opens the
 * database on first use, and call the completion there with the outcome. The static helpers make a
 * short-lived controller and wait on its queue for the answer. Asynchronous work holds State by
 * shared pointer, so it does not reach back into the controller object.
 */
#include "platform/playactivity/PlayActivityController.h"

#include <cstdio>

#include "common/fs/FileTree.h"
#include "common/log/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/sqlite/Database.h"

namespace platform::playactivity {

namespace {

const common::Log kControllerLog{"com.tamsor.platform.playactivity", "controller"};

constexpr std::string_view kFolder = "/var/mobile/Library/PlayActivity";
constexpr std::string_view kDatabasePath = "/var/mobile/Library/PlayActivity/PlayActivity.sqlitedb";

// seq gives the order in which recordedEvents() returns events, and AUTOINCREMENT keeps a number
// from being used again. The text primary keys allow one row per name, which the INSERT OR REPLACE
// statements below rely on.
constexpr std::string_view kCreatePlayActivityTables = R"(
CREATE TABLE events (seq INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE endpoints (identifier TEXT PRIMARY KEY, revision INTEGER NOT NULL, token TEXT NOT NULL);
CREATE TABLE injected_faults (name TEXT PRIMARY KEY, remaining INTEGER NOT NULL);
)";

common::Unexpected recordingFailure() {
    return common::fail(std::string(kPlayActivityErrorDomain), 1, "recording play activity failed as asked");
}

}  // namespace

// db is used only from work running on queue, so it needs no lock of its own; ready(), revision(),
// takeFault() and record() must be called there.
struct PlayActivityController::State {
    Queue queue = Queue::serial("com.tamsor.platform.playactivity.controller");
    std::unique_ptr<sqlite::Database> db;

    // Opening waits until the first request, so constructing a controller touches no file and an
    // open error reaches the caller that needed the database.
    common::Result<sqlite::Database*> ready() {
        if (db) return db.get();
        TRY(common::fs::makePath(kFolder, 0755));
        sqlite::DatabaseOptions options;
        options.mode = 0644;
        options.queue = queue;
        options.schema.version = 1;
        // The random token is written by the same callback that makes the tables, so it belongs to
        // this store; a store made afresh gets another.
        options.schema.create = [](sqlite::Database& d) -> common::Result<void> {
            TRY(d.executeScript(kCreatePlayActivityTables));
            return d.execute("INSERT INTO meta (key, value) VALUES ('token', ?)", common::Uuid::random().string());
        };
        db = std::make_unique<sqlite::Database>(std::string(kDatabasePath), std::move(options));
        TRY(db->open());
        return db.get();
    }

    common::Result<RevisionInformation> revision() {
        sqlite::Database* d = TRY(ready());
        RevisionInformation info;
        auto count = TRY(d->cached("SELECT COUNT(*) FROM events"));
        TRY(count.step());
        info.revision = static_cast<std::uint64_t>(TRY(count.integer(0)));
        // The step stopped on a row; resetting ends that read before the next query runs.
        count.reset();
        auto token = TRY(d->cached("SELECT value FROM meta WHERE key = 'token'"));
        // A missing token row leaves the token empty and is not an error.
        if (TRY(token.step())) info.revisionVersionToken = TRY(token.text(0));
        return info;
    }

    // Uses up one injected fault if there is one. With remaining at 2, two recordings fail and the
    // third goes through; no row, or a count of zero or less, means no fault.
    common::Result<bool> takeFault(sqlite::Database& d) {
        auto fault = TRY(d.cached("SELECT remaining FROM injected_faults WHERE name = 'record'"));
        if (!TRY(fault.step()) || TRY(fault.integer(0)) <= 0) return false;
        // Ends the read of the row before the same table is updated.
        fault.reset();
        TRY(d.execute("UPDATE injected_faults SET remaining = remaining - 1 WHERE name = 'record'"));
        return true;
    }

    common::Result<void> record(const std::vector<PlayActivityEvent>& events) {
        sqlite::Database* d = TRY(ready());
        // Taken before the transaction, so the lowered count stays even though nothing is
        // recorded.
        if (TRY(takeFault(*d))) return recordingFailure();
        // A failed insert leaves the lambda with its error, which lets the transaction drop the
        // rows inserted before it.
        return d->transaction([&]() -> common::Result<void> {
            for (const PlayActivityEvent& event : events) TRY(d->execute("INSERT INTO events (data) VALUES (?)", event.dataRepresentation()));
            return {};
        });
    }
};

PlayActivityController::PlayActivityController(int writingStyle) : writingStyle_(writingStyle), state_(std::make_shared<State>()) {
    kControllerLog.debug("controller with writing style %d", writingStyle);
}

std::string PlayActivityController::description() const {
    // Room enough: a pointer of 18 characters and an int of 11 make 71 characters in all.
    char text[80];
    std::snprintf(text, sizeof text, "<PlayActivityController: %p; writing style %d>", static_cast<const void*>(this), writingStyle_);
    return text;
}

PlayActivityController::~PlayActivityController() {
    // Waits its turn behind work already queued, then closes the database on the queue that uses
    // it.
    state_->queue.sync([state = state_] { state->db.reset(); });
}

void PlayActivityController::getRevisionInformation(std::function<void(RevisionInformation, std::optional<common::Error>)> completion) {
    state_->queue.async([state = state_, completion = std::move(completion)] {
        auto info = state->revision();
        if (info) return completion(*info, std::nullopt);
        completion(RevisionInformation{}, info.error());
    });
}

void PlayActivityController::recordPlayActivityEvents(std::vector<PlayActivityEvent> events, std::function<void(std::optional<common::Error>)> completion) {
    state_->queue.async([state = state_, events = std::move(events), completion = std::move(completion)] {
        auto done = state->record(events);
        completion(done ? std::nullopt : std::optional<common::Error>(done.error()));
    });
}

void PlayActivityController::setCurrentRevision(std::uint64_t revision, std::string revisionVersionToken, std::string endpointIdentifier,
                                                std::function<void(std::optional<common::Error>)> completion) {
    state_->queue.async([state = state_, revision, token = std::move(revisionVersionToken), endpoint = std::move(endpointIdentifier),
                         completion = std::move(completion)] {
        // The inner lambda gives TRY somewhere to return to; an error then still reaches the
        // completion below.
        auto done = [&]() -> common::Result<void> {
            sqlite::Database* d = TRY(state->ready());
            // A second call for the same endpoint replaces its row. The revision is stored as a
            // signed number and cast back in endpointRevision(), so one above the signed range,
            // such as 2^64 - 1 stored as -1, reads back unchanged.
            return d->execute("INSERT OR REPLACE INTO endpoints (identifier, revision, token) VALUES (?, ?, ?)", endpoint,
                              static_cast<std::int64_t>(revision), token);
        }();
        completion(done ? std::nullopt : std::optional<common::Error>(done.error()));
    });
}

common::Result<std::vector<PlayActivityEvent>> PlayActivityController::recordedEvents() {
    PlayActivityController controller(1);
    // Waiting here is what makes capturing locals by reference valid. The statement is also gone
    // when the lambda returns, before the controller's destructor closes the database.
    return controller.state_->queue.syncValue([&]() -> common::Result<std::vector<PlayActivityEvent>> {
        sqlite::Database* d = TRY(controller.state_->ready());
        auto rows = TRY(d->prepare("SELECT data FROM events ORDER BY seq"));
        std::vector<PlayActivityEvent> events;
        while (TRY(rows.step())) {
            auto event = PlayActivityEvent::fromDataRepresentation(TRY(rows.blob(0)));
            // A row that does not decode is skipped, so the list can be shorter than the revision,
            // which counts rows.
            if (event) events.push_back(std::move(*event));
        }
        return events;
    });
}

common::Result<std::optional<RevisionInformation>> PlayActivityController::endpointRevision(std::string_view endpointIdentifier) {
    PlayActivityController controller(1);
    return controller.state_->queue.syncValue([&]() -> common::Result<std::optional<RevisionInformation>> {
        sqlite::Database* d = TRY(controller.state_->ready());
        auto row = TRY(d->prepare("SELECT revision, token FROM endpoints WHERE identifier = ?"));
        TRY(row.bindAll(endpointIdentifier));
        // An unknown endpoint is a success holding no value, distinct from a database error.
        if (!TRY(row.step())) return std::optional<RevisionInformation>();
        return std::optional<RevisionInformation>(RevisionInformation{static_cast<std::uint64_t>(TRY(row.integer(0))), TRY(row.text(1))});
    });
}

common::Result<void> PlayActivityController::failNextRecordings(std::int64_t count) {
    PlayActivityController controller(1);
    return controller.state_->queue.syncValue([&]() -> common::Result<void> {
        sqlite::Database* d = TRY(controller.state_->ready());
        // Sets the count rather than adding to it, so passing 0 turns pending faults off.
        return d->execute("INSERT OR REPLACE INTO injected_faults (name, remaining) VALUES ('record', ?)", count);
    });
}

}  // namespace platform::playactivity
