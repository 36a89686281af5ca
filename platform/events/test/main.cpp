// The other processes of the event-stream tests, driven by lines on standard input and
// reporting on standard output. Each waits for a first line "go" (the launcher's stand-in
// records its entitlements first).
//
//   peer publisher <stream> [initial]   prints added/removed/initial-load/error lines; reads
//                                       activate | fire <token> | fire-noboost <token> |
//                                       fire-reply <token> | keepalive <token> 0|1 | name <token>
//   peer job <stream>...                prints "event <stream> <payload>" per event and replies
//                                       {"HandledBy": pid}
//   peer relay <stream> <notification>  (a launcher's job; no "go") posts the notification for
//                                       each event of the stream
//   peer relay <stream> <notification> <gate>
//                                       the same, checked in; each event's handler returns
//                                       only once it reads a byte from the FIFO <gate>
//   peer relay <stream> <notification> <mark> <gate>
//                                       the same, checked in; on SIGTERM it relays no more,
//                                       appends "<pid>" to the file <mark> and exits once it
//                                       reads a byte (or the end) from the FIFO <gate>
//   peer activity <identifier>          checks in; prints "checkin", "run"; reads
//                                       answer done|defer|continue (says "answering ..."), finish
//                                       (done after continue),
//                                       register <identifier> <delay seconds>,
//                                       criteria (says "criteria <the launcher's>"),
//                                       set-criteria <delay seconds> (at the check-in)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "platform/events/Activity.h"
#include "platform/events/EventPublisher.h"
#include "platform/events/EventStreamHandler.h"
#include "platform/launch/Launch.h"
#include "platform/notify/Notify.h"

namespace {

using namespace platform;
using namespace platform::events;

std::mutex gOutput;

void say(const std::string& line) {
    std::lock_guard lock(gOutput);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int publisher(const std::string& stream, bool initial) {
    Queue queue = Queue::serial("peer.publisher");
    auto publisher = EventPublisher::create(
        stream, queue,
        [](PublisherAction action, std::uint64_t token, const common::Value& descriptor) {
            switch (action) {
            case PublisherAction::Added: say("added " + std::to_string(token) + " " + descriptor.description()); break;
            case PublisherAction::Removed: say("removed " + std::to_string(token)); break;
            case PublisherAction::InitialLoadCompleted: say("initial-load"); break;
            }
        },
        [](int error) { say("error " + std::to_string(error)); },
        initial ? InitialLoadNotice::Deliver : InitialLoadNotice::None);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        std::uint64_t token = 0;
        words >> command >> token;
        common::Value event{common::Dictionary{{"Fired", command}}};
        if (command == "activate") {
            publisher->activate();
        } else if (command == "fire") {
            say("fired " + std::to_string(publisher->fire(token, event)));
        } else if (command == "fire-noboost") {
            say("fired " + std::to_string(publisher->fire(token, event, Boost::None)));
        } else if (command == "fire-reply") {
            int status = publisher->fireWithReply(token, event, [](common::Result<common::Value> reply) {
                say(reply ? "reply " + reply->description() : "reply-error " + std::to_string(reply.error().code()));
            });
            say("fired " + std::to_string(status));
        } else if (command == "keepalive") {
            int on = 0;
            words >> on;
            say("keepalive " + std::to_string(publisher->setSubscriberKeepAlive(token, on != 0)));
        } else if (command == "name") {
            auto name = publisher->eventName(token);
            say(name ? "name " + *name : "name-error " + std::to_string(name.error().code()));
        }
    }
    return 0;
}

int job(int argc, char** argv) {
    Queue queue = Queue::serial("peer.job");
    for (int i = 2; i < argc; ++i) {
        std::string stream = argv[i];
        auto set = setEventStreamHandler(stream, queue, [stream](const LaunchEvent& event) {
            event.reply().set("HandledBy", static_cast<std::int64_t>(::getpid()));
            say("event " + stream + " " + event.payload().description());
        });
        if (!set) say("error " + set.error().description());
    }
    say("ready");
    std::string line;
    while (std::getline(std::cin, line)) {}
    return 0;
}

int activity(const std::string& identifier) {
    Queue queue = Queue::serial("peer.activity");
    std::mutex mutex;
    std::string answer = "done";
    std::optional<ActivityRun> continued;
    std::optional<ActivityRun> checkedIn;
    auto handler = [&](ActivityRun run) {
        if (run.state() == ActivityState::CheckIn) {
            std::lock_guard lock(mutex);
            checkedIn = run;
            say("checkin " + run.identifier());
            return;
        }
        {
            // Settled before the line goes out, so a "finish" read after it finds the run.
            std::lock_guard lock(mutex);
            if (answer == "defer") run.setState(ActivityState::Defer);
            else if (answer == "continue" && run.setState(ActivityState::Continue)) continued = run;
        }
        say("run " + run.identifier());
    };
    if (auto done = registerActivity(identifier, kActivityCheckIn, queue, handler); !done) say("error " + done.error().description());
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, argument;
        words >> command >> argument;
        if (command == "answer") {
            std::lock_guard lock(mutex);
            answer = argument;
            say("answering " + answer);
        } else if (command == "finish") {
            std::lock_guard lock(mutex);
            say(continued && continued->setState(ActivityState::Done) ? "finished" : "not-finished");
            continued.reset();
        } else if (command == "criteria" || command == "set-criteria") {
            std::lock_guard lock(mutex);
            if (!checkedIn) {
                say("no-checkin");
                continue;
            }
            if (command == "set-criteria") {
                common::Value criteria{common::Dictionary{{std::string(kActivityDelay), std::stoll(argument)}}};
                say(checkedIn->setCriteria(std::move(criteria)) ? "criteria-set" : "error");
                continue;
            }
            auto current = checkedIn->criteria();
            say("criteria " + (current ? current->description() : std::string("none")));
        } else if (command == "register") {
            long delay = 0;
            words >> delay;
            common::Value criteria{common::Dictionary{{std::string(kActivityDelay), static_cast<std::int64_t>(delay)}}};
            auto done = registerActivity(argument, criteria, queue, handler);
            say(done ? "registered" : "error " + done.error().description());
        }
    }
    return 0;
}

int relay(const std::string& stream, const std::string& notification) {
    auto set = setEventStreamHandler(stream, Queue::serial("peer.relay"),
                                     [notification](const LaunchEvent&) { (void)notify::post(notification); });
    if (!set) return 2;
    for (;;) ::pause();
}

// A checked-in job whose handler is still at work until the test lets it go.
int blockingRelay(const std::string& stream, const std::string& notification, const std::string& gate) {
    auto set = setEventStreamHandler(stream, Queue::serial("peer.relay"), [notification, gate](const LaunchEvent&) {
        (void)notify::post(notification);
        const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
        char byte;
        if (fd >= 0) (void)::read(fd, &byte, 1);
        if (fd >= 0) ::close(fd);
    });
    if (!set) return 2;
    launch::checkIn();
    for (;;) ::pause();
}

// A job that lingers between SIGTERM and its exit, deaf to events as a process ending is.
int lingeringRelay(const std::string& stream, const std::string& notification, const std::string& mark,
                   const std::string& gate) {
    // Blocked before any thread starts, so only sigwait below takes it.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, nullptr);
    static std::atomic<bool> ending = false;
    auto set = setEventStreamHandler(stream, Queue::serial("peer.relay"), [notification](const LaunchEvent&) {
        if (!ending) (void)notify::post(notification);
    });
    if (!set) return 2;
    launch::checkIn();
    int signo = 0;
    sigwait(&term, &signo);
    ending = true;
    std::ofstream(mark, std::ios::app) << ::getpid() << "\n";
    const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd >= 0) (void)::read(fd, &byte, 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "relay") return relay(argv[2], argv[3]);
    if (argc == 5 && std::string(argv[1]) == "relay") return blockingRelay(argv[2], argv[3], argv[4]);
    if (argc == 6 && std::string(argv[1]) == "relay") return lingeringRelay(argv[2], argv[3], argv[4], argv[5]);
    std::string go;
    if (!std::getline(std::cin, go) || go != "go") return 3;
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "publisher" && argc >= 3) return publisher(argv[2], argc > 3 && std::string(argv[3]) == "initial");
    if (mode == "job" && argc >= 3) return job(argc, argv);
    if (mode == "activity" && argc == 3) return activity(argv[2]);
    std::fprintf(stderr, "usage: peer publisher|job|activity ...\n");
    return 64;
}
