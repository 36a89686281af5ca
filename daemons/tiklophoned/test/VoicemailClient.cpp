// The wrist phone app of the voicemail tests: one connection to the voicemail service, driven
// (made at the first request) driven by lines on standard input, printing one line for each answer and each message of the daemon:
//   ask <JSON dictionary>    a request with a reply   -> "reply <JSON>" or "reply-error <code>"
//   tell <JSON dictionary>   a message without reply
//   post <name>              posts a system notification -> "posted" or "post-error <code>"
// Messages of the daemon print as "event <JSON>", the connection's errors as "error <code>".

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"

namespace {

std::mutex printing;

void print(const std::string& line) {
    std::lock_guard guard(printing);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string json(const common::Value& value) {
    auto text = common::plist::writeJson(value);
    return text ? *text : std::string("null");
}

}  // namespace

int main() {
    const platform::Queue queue = platform::Queue::serial("voicemail-client");
    // Made at the first request, so a client that only posts starts no daemon.
    platform::ipc::Connection connection;
    auto connected = [&]() -> platform::ipc::Connection& {
        if (connection) return connection;
        connection = platform::ipc::Connection::toService("com.tamsor.tiklophone.server");
        connection.setTargetQueue(queue);
        connection.setEventHandler([](common::Result<platform::ipc::Message> event) {
            if (event) print("event " + json(event->body()));
            else print("error " + std::to_string(event.error().code()));
        });
        connection.activate();
        return connection;
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "post") {
            auto posted = platform::notify::post(argument);
            print(posted ? "posted" : "post-error " + std::to_string(posted.error().code()));
            continue;
        }
        auto message = common::plist::readJson(argument);
        if (!message) {
            print("bad-json");
            continue;
        }
        if (command == "tell") {
            connected().send(std::move(*message));
        } else if (command == "ask") {
            connected().sendWithReply(std::move(*message), queue, [](common::Result<platform::ipc::Message> reply) {
                print(reply ? "reply " + json(reply->body()) : "reply-error " + std::to_string(reply.error().code()));
            });
        }
    }
    if (connection) connection.cancel();
    return 0;
}
