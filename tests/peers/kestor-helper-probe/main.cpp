// kestor-helper-probe: the installation helper's test client. It sends whatever it is told
// with the entitlements the device's manifest gives the path it runs from, so a test chooses
// them by where it installs the probe.
//
//   kestor-helper-probe send <request>...           each request on a connection of its own, in
//                                                   turn; one reply per line
//   kestor-helper-probe send-parallel <request>...  all at once; the replies in request order
//
// Requests and replies are JSON dictionaries; a request without an answer prints
// {"ProbeError": "<description>"}.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "libs/kestorinstall/KestorHelperProtocol.h"
#include "platform/dispatch/Group.h"
#include "platform/ipc/Connection.h"

namespace {

using common::Value;

void print(const Value& v) {
    auto text = common::plist::writeJson(v, {.dataAsBase64 = true, .datesAsIso8601 = true});
    std::printf("%s\n", text ? text->c_str() : "{\"ProbeError\": \"unprintable\"}");
    std::fflush(stdout);
}

Value sendOne(const Value& request) {
    auto connection = platform::ipc::Connection::toService(std::string(kestor::helper::kServiceName));
    connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(request);
    connection.cancel();
    if (!reply) return Value(common::Dictionary{{"ProbeError", Value(reply.error().description())}});
    return reply->body();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kestor-helper-probe send|send-parallel <request>...\n");
        return 2;
    }
    const std::string command = argv[1];
    std::vector<Value> requests;
    for (int i = 2; i < argc; ++i) {
        auto parsed = common::plist::readJson(argv[i]);
        if (!parsed) {
            std::fprintf(stderr, "not JSON: %s\n", argv[i]);
            return 2;
        }
        requests.push_back(*parsed);
    }
    if (command == "send") {
        for (const Value& r : requests) print(sendOne(r));
        return 0;
    }
    if (command != "send-parallel") return 2;
    std::vector<Value> replies(requests.size());
    platform::Group group;
    for (std::size_t i = 0; i < requests.size(); ++i)
        group.async(platform::Queue::global(), [&, i] { replies[i] = sendOne(requests[i]); });
    group.wait();
    for (const Value& r : replies) print(r);
    return 0;
}
