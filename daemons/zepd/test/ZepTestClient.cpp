// A push client for the end-to-end tests, over the client library.
//
//   zepd_test_client [--wait-go] [--env NAME] [--port NAME] [--bundle-port NAME] [--topics a,b] [--ack]
//                    [--uses-als] [--connections N]
//
// With --wait-go it first waits for the line "go" (its entitlements are recorded by then).
// Prints what the daemon tells it, one line each: "token <hex>", "message <topic> <guid> <body>",
// "apptoken <topic> <identifier> <hex>", "status <0|1>", "sizes <n> <n>", "invalidated".
// With --connections N it opens N connections with the same options, prints only
// "tokens N" once every one has its token, and counts pushes instead of printing them.
// Reads commands from standard input (a job reads none and only prints):
//   topics <enabled> [<ignored> [<opportunistic>]]   comma-separated, "-" for none
//   fake <topic> <priority> <count>                  fake pushes; prints "fake <accepted>"
//   sendinfo <topic> <json dictionary>               one outgoing message with that user info;
//                                                    prints "sent <id>", then the result as for send
//   apptoken <topic> <identifier> | invalidate <topic> <identifier>
//   send <topic> <count> [<seconds> [plist] [timeout=<n>]]
//                                                    outgoing messages to the server, with an expiry
//                                                    in seconds (0: none), a property-list payload, and
//                                                    their own time-out; prints "sent <id>", then
//                                                    "result <id> <code>", "resulttext <id> <code> <text>" and
//                                                    "checkpoints <id> <name>:<0|1>,..."
//                                                    (1: ended)
//   servertime | keepalive-interval | debug | quit
//   raw <type> reply|noreply [<json dictionary>]
//                              one request of that type with the dictionary's keys (a text
//                              "hex:<digits>" is sent as data), on a connection of its own that sets
//                              up only through a raw 0; prints "raw reply <body>", "raw failed
//                              <error>" or, without a reply, "raw sent"
//   fanout <topic> <rounds>    one fake push per round through the first connection, timed until
//                              every connection has it; prints "fanout <N> <median us> <max us>"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "common/core/Time.h"
#include "common/log/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/launch/Launch.h"
#include "common/plist/PropertyList.h"
#include "platform/push/PushConnection.h"

namespace {

using platform::push::TopicSet;

std::string hex(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

common::Bytes unhex(const std::string& digits) {
    common::Bytes out;
    for (std::size_t at = 0; at + 1 < digits.size(); at += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(at, 2), nullptr, 16)));
    return out;
}

TopicSet topicsOf(const std::string& csv) {
    TopicSet out;
    if (csv == "-" || csv.empty()) return out;
    std::stringstream in(csv);
    std::string topic;
    while (std::getline(in, topic, ',')) out.insert(topic);
    return out;
}

// Callbacks on the main queue and commands on their own queue both print: each line goes out in
// one write, so two of them never interleave.
void say(const std::string& line) {
    std::cout << line + '\n' << std::flush;
}

// What many connections of one process report together, counted on the main queue.
struct Tally {
    int connections = 0;
    int tokens = 0;
    int pushes = 0;
    int expected = 0;  // pushes a fan-out round waits for
    platform::Semaphore roundDone;
};

class Client {
public:
    Client(platform::push::PushConnectionOptions options, bool autoAck, Tally* tally = nullptr) : autoAck_(autoAck) {
        platform::push::PushConnectionCallbacks callbacks;
        callbacks.publicToken = [tally](common::Bytes token) {
            if (!tally) return say("token " + hex(token));
            if (++tally->tokens == tally->connections) say("tokens " + std::to_string(tally->connections));
        };
        callbacks.incomingMessage = [this, tally](platform::push::IncomingMessage m) {
            if (tally) {
                if (++tally->pushes == tally->expected) tally->roundDone.signal();
            } else {
                const common::Value* body = m.userInfo.empty() ? nullptr : &m.userInfo.begin()->second;
                say("message " + m.topic.value_or("-") + " " + m.guid.value_or("-") + " " +
                    (body ? body->description() : std::string("-")));
            }
            if (autoAck_) connection_->acknowledgeIncomingMessage(m);
        };
        callbacks.perAppToken = [](common::Bytes token, std::string topic, std::string identifier) {
            say("apptoken " + topic + " " + identifier + " " + hex(token));
        };
        callbacks.connectionStatus = [](bool connected) { say(std::string("status ") + (connected ? "1" : "0")); };
        callbacks.messageSize = [](std::uint64_t a, std::uint64_t b) {
            say("sizes " + std::to_string(a) + " " + std::to_string(b));
        };
        callbacks.invalidated = [] { say("invalidated"); };
        callbacks.outgoingMessageResult = [](std::uint64_t id, std::int64_t code, std::string text,
                                             std::shared_ptr<platform::push::OutgoingMessageCheckpointTrace> trace) {
            say("result " + std::to_string(id) + " " + std::to_string(code));
            say("resulttext " + std::to_string(id) + " " + std::to_string(code) + " " + text);
            std::string names;
            if (trace)
                for (const auto& checkpoint : trace->checkpoints)
                    names += (names.empty() ? "" : ",") + checkpoint->name + ":" + (checkpoint->endTime ? "1" : "0");
            say("checkpoints " + std::to_string(id) + " " + names);
        };
        options.queue = platform::Queue::main();
        connection_ = platform::push::PushConnection::create(std::move(options), std::move(callbacks));
    }

    platform::push::PushConnection& connection() { return *connection_; }

private:
    std::shared_ptr<platform::push::PushConnection> connection_;
    bool autoAck_;
};

// Pushes of `rounds` fake messages, each timed from its send until every connection has it.
void fanout(platform::push::PushConnection& push, Tally& tally, const std::string& topic, int rounds) {
    std::vector<std::int64_t> micros;
    for (int round = 0; round < rounds; ++round) {
        platform::Queue::main().sync([&] {
            tally.pushes = 0;
            tally.expected = tally.connections;
        });
        platform::push::OutgoingMessage m;
        m.topic = topic;
        m.priority = 10;
        m.userInfo.emplace("round", common::Value::int64(round));
        const auto start = std::chrono::steady_clock::now();
        auto sent = push.sendFakeMessage(m);
        if (!sent || !*sent) return say("error fake push refused");
        if (!tally.roundDone.waitFor(std::chrono::seconds(60))) return say("error not every connection got the push");
        micros.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    say("fanout " + std::to_string(tally.connections) + " " + std::to_string(micros[micros.size() / 2]) + " " +
        std::to_string(micros.back()));
}

// Requests as any process may send them, past the client library.
void sendRaw(std::istringstream& in) {
    static platform::ipc::Connection raw = [] {
        auto connection = platform::ipc::Connection::toService(std::string(platform::push::kServiceName));
        connection.setTargetQueue(platform::Queue::serial("test-client.raw"));
        connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
        connection.activate();
        return connection;
    }();
    std::int64_t type = 0;
    std::string mode, json;
    in >> type >> mode;
    std::getline(in >> std::ws, json);
    common::Dictionary keys;
    if (!json.empty()) {
        auto parsed = common::plist::readJson(json);
        if (!parsed || !parsed->dictionary()) return say("error not a JSON dictionary");
        keys = *parsed->dictionary();
    }
    for (auto& [key, value] : keys)
        if (const std::string* text = value.string(); text && text->starts_with("hex:")) value = common::Value(unhex(text->substr(4)));
    keys[std::string(platform::push::keys::kMessageType)] = common::Value::int64(type);
    common::Value request(std::move(keys));
    if (mode != "reply") {
        raw.send(std::move(request));
        return say("raw sent");
    }
    auto reply = raw.sendWithReplySync(std::move(request));
    if (!reply) return say("raw failed " + reply.error().description());
    std::string flat = reply->body().description();
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    say("raw reply " + flat);
}

void run(Client& client, Tally* tally, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    auto& push = client.connection();
    if (command == "fanout" && tally) {
        std::string topic;
        int rounds = 1;
        in >> topic >> rounds;
        fanout(push, *tally, topic, std::max(rounds, 1));
    } else if (command == "topics") {
        std::string e = "-", i = "-", o = "-";
        in >> e >> i >> o;
        push.setTopics(topicsOf(e), topicsOf(i), topicsOf(o));
    } else if (command == "fake") {
        std::string topic;
        std::int64_t priority = 10;
        int count = 1;
        in >> topic >> priority >> count;
        int accepted = 0;
        for (int n = 0; n < count; ++n) {
            platform::push::OutgoingMessage m;
            m.topic = topic;
            m.priority = priority;
            m.userInfo.emplace("n", common::Value::int64(n));
            auto sent = push.sendFakeMessage(m);
            if (sent && *sent) ++accepted;
        }
        say("fake " + std::to_string(accepted));
    } else if (command == "send") {
        std::string topic;
        int count = 1;
        double seconds = 0;
        in >> topic >> count >> seconds;
        bool plist = false;
        std::uint64_t timeout = 0;
        for (std::string option; in >> option;) {
            if (option == "plist") plist = true;
            else if (option.starts_with("timeout=")) timeout = std::strtoull(option.c_str() + 8, nullptr, 10);
        }
        for (int n = 0; n < count; ++n) {
            platform::push::OutgoingMessage m;
            m.topic = topic;
            m.userInfo.emplace("n", common::Value::int64(n));
            if (seconds > 0) m.expirationDate = common::dateFromUnix(common::nowUnix() + seconds);
            if (plist) m.payloadFormat = platform::push::kPayloadFormatPropertyList;
            m.timeout = timeout;
            say("sent " + std::to_string(push.sendOutgoingMessage(std::move(m))));
        }
    } else if (command == "sendinfo") {
        std::string topic, json;
        in >> topic;
        std::getline(in >> std::ws, json);
        auto info = common::plist::readJson(json);
        if (!info || !info->dictionary()) return say("error not a JSON dictionary");
        platform::push::OutgoingMessage m;
        m.topic = topic;
        m.userInfo = *info->dictionary();
        say("sent " + std::to_string(push.sendOutgoingMessage(std::move(m))));
    } else if (command == "apptoken" || command == "invalidate") {
        std::string topic, identifier;
        in >> topic >> identifier;
        if (command == "apptoken") push.requestTokenForTopic(topic, identifier);
        else push.invalidateTokenForTopic(topic, identifier);
    } else if (command == "critical") {
        std::string state;
        in >> state;
        push.setEnableCriticalReliability(state == "on");
    } else if (command == "servertime") {
        auto t = push.serverTime();
        say(t ? "servertime " + std::to_string(*t) : "error " + t.error().description());
    } else if (command == "keepalive-interval") {
        auto t = push.keepAliveInterval();
        say(t ? "keepalive-interval " + std::to_string(*t) : "error " + t.error().description());
    } else if (command == "debug") {
        auto state = push.debugState();
        if (!state) return say("error " + state.error().description());
        std::string flat = *state;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        say("debug " + flat);
    } else if (command == "raw") {
        sendRaw(in);
    } else if (command == "quit") {
        push.shutdown();
        std::exit(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    common::log::setProcessName("zepd_test_client");
    platform::launch::checkIn();
    platform::push::PushConnectionOptions options;
    std::string topics;
    bool autoAck = false;
    bool usesAppLaunchStats = false;
    bool waitGo = false;
    int connections = 0;  // 0: one connection that prints what it gets
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--env") options.environmentName = next();
        else if (arg == "--port") options.portName = next();
        else if (arg == "--bundle-port") {
            options.portName = next();
            options.portNameIsBundleId = true;
        } else if (arg == "--topics") topics = next();
        else if (arg == "--ack") autoAck = true;
        else if (arg == "--uses-als") usesAppLaunchStats = true;
        else if (arg == "--wait-go") waitGo = true;
        else if (arg == "--connections") connections = std::max(1, std::atoi(next().c_str()));
    }
    for (char c = 0; waitGo && c != '\n';)
        if (::read(STDIN_FILENO, &c, 1) != 1) break;
    // Many connections share one tally; the first one takes the commands.
    std::unique_ptr<Tally> tally;
    if (connections > 0) {
        tally = std::make_unique<Tally>();
        tally->connections = connections;
    }
    std::vector<std::unique_ptr<Client>> clients;
    for (int n = 0; n < std::max(connections, 1); ++n) {
        clients.push_back(std::make_unique<Client>(options, autoAck, tally.get()));
        if (usesAppLaunchStats) clients.back()->connection().setUsesAppLaunchStats(true);
        if (!topics.empty()) clients.back()->connection().setEnabledTopics(topicsOf(topics));
    }
    Client& client = *clients.front();
    say("ready");

    // A job's standard input is /dev/null: it takes no commands.
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return platform::runMainLoop();
    // Commands block on the daemon's answers: they run on a queue of their own, not the main one.
    platform::Queue commands = platform::Queue::serial("test-client.commands");
    std::string pending;
    platform::Source input = platform::Source::read(common::BorrowedFd(STDIN_FILENO), commands);
    input.setEventHandler([&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.cancel();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            run(client, tally.get(), line);
        }
    });
    input.activate();
    return platform::runMainLoop();
}
