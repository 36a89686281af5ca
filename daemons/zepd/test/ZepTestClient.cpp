// A push client for the end-to-end tests, over the client library.
//
//   zepd_test_client [--wait-go] [--env NAME] [--port NAME] [--bundle-port NAME] [--topics a,b] [--ack]
//
// With --wait-go it first waits for the line "go" (its entitlements are recorded by then).
// Prints what the daemon tells it, one line each: "token <hex>", "message <topic> <guid> <body>",
// "apptoken <topic> <identifier> <hex>", "status <0|1>", "sizes <n> <n>", "invalidated".
// Reads commands from standard input (a job reads none and only prints):
//   topics <enabled> [<ignored> [<opportunistic>]]   comma-separated, "-" for none
//   fake <topic> <priority> <count>                  fake pushes; prints "fake <accepted>"
//   apptoken <topic> <identifier> | invalidate <topic> <identifier>
//   servertime | keepalive-interval | debug | quit

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "common/log/Logging.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/launch/Launch.h"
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

TopicSet topicsOf(const std::string& csv) {
    TopicSet out;
    if (csv == "-" || csv.empty()) return out;
    std::stringstream in(csv);
    std::string topic;
    while (std::getline(in, topic, ',')) out.insert(topic);
    return out;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

class Client {
public:
    Client(platform::push::PushConnectionOptions options, bool autoAck) : autoAck_(autoAck) {
        platform::push::PushConnectionCallbacks callbacks;
        callbacks.publicToken = [](common::Bytes token) { say("token " + hex(token)); };
        callbacks.incomingMessage = [this](platform::push::IncomingMessage m) {
            const common::Value* body = m.userInfo.empty() ? nullptr : &m.userInfo.begin()->second;
            say("message " + m.topic.value_or("-") + " " + m.guid.value_or("-") + " " +
                (body ? body->description() : std::string("-")));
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
        options.queue = platform::Queue::main();
        connection_ = platform::push::PushConnection::create(std::move(options), std::move(callbacks));
    }

    platform::push::PushConnection& connection() { return *connection_; }

private:
    std::shared_ptr<platform::push::PushConnection> connection_;
    bool autoAck_;
};

void run(Client& client, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    auto& push = client.connection();
    if (command == "topics") {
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
    } else if (command == "apptoken" || command == "invalidate") {
        std::string topic, identifier;
        in >> topic >> identifier;
        if (command == "apptoken") push.requestTokenForTopic(topic, identifier);
        else push.invalidateTokenForTopic(topic, identifier);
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
    bool waitGo = false;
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
        else if (arg == "--wait-go") waitGo = true;
    }
    for (char c = 0; waitGo && c != '\n';)
        if (::read(STDIN_FILENO, &c, 1) != 1) break;
    Client client(std::move(options), autoAck);
    if (!topics.empty()) client.connection().setEnabledTopics(topicsOf(topics));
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
            run(client, line);
        }
    });
    input.activate();
    return platform::runMainLoop();
}
