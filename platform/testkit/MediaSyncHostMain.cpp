// wrist-media-sync-host: the media-sync host as sync-client bundles meet it, in tests
// (JsonLineHost.h). Its arguments: the bundle's device path and the log's host path. It loads
// the bundle, creates its principal class once (a platform::mediasync::SyncClient), says "ready
// <class>", then takes one JSON request a line and writes one JSON event a line. It exports its
// symbols so the bundle binds to its one runtime, dispatch and preferences.
//
// Requests, and the events they lead to:
//   {"op": "describe"}                       -> "describe" {"dataclasses", "syncDataClass", "enabled"}
//   {"op": "open", "endpointType": n}        -> "opened"   (the client is told of a new link)
//   {"op": "initialize"} / {"op": "close"}   -> "initialized" / "closed"
//   {"op": "answer", "error": e?, "fail": b} the peer's answer to the client's later requests
//                                            (a response with error e, or a failed send)
//   {"op": "request", "request": r}          the peer sends request r -> "response" {"response"}
//                                            ("unhandled" when no handler took its data class)
//   {"op": "revision"}                       -> "revision" {"revision", "token"}
//   {"op": "apply", "syncType", "endpointType", "params", "stream": host path or absent,
//    "chunks": [sizes, the last repeated]}   -> "progress" {"completed", "total"} ..., "applied"
//                                               {"error": e?, "before", "after"}
//   {"op": "getChanges"}                     -> "started", "gotChanges" {"error"}
//   {"op": "reset"} / {"op": "complete", "error": e?} -> "reset" {"error"} / "completed"
// The client's own requests on the link arrive as "request" {"request"}; its wish to sync as
// "hasChanges" {"priority"}.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/mediasync/SyncClient.h"
#include "platform/testkit/BundleHostSupport.h"

namespace {

namespace ms = platform::mediasync;

std::mutex outputLock;

void emit(const std::string& name, common::Dictionary fields = {}) {
    fields["event"] = name;
    auto json = common::plist::writeJson(common::Value(std::move(fields)));
    std::lock_guard guard(outputLock);
    std::cout << (json ? *json : "{}") << std::endl;
}

common::Value errorValue(const std::optional<common::Error>& error) { return error ? error->toValue() : common::Value(); }

// The peer's end of one message link.
class HostLink final : public ms::MessageLink {
public:
    explicit HostLink(std::int32_t endpointType) : endpointType_(endpointType) {}
    std::int32_t endpointType() const override { return endpointType_; }
    bool isInitialized() const override { return initialized_; }
    void addRequestHandler(std::weak_ptr<ms::RequestHandler> handler, std::string dataclass) override { handlers_[dataclass] = std::move(handler); }
    void sendRequest(ms::Request request, std::function<void(std::optional<ms::Response>, std::optional<common::Error>)> completion) override {
        emit("request", {{"request", request.toValue()}});
        if (failSends_) return completion(std::nullopt, common::Error(std::string(ms::kErrorDomain), 1, "the link is down"));
        completion(ms::Response{std::move(request), answerError_, {}}, std::nullopt);
    }
    void sendResponse(ms::Response response, std::function<void(std::optional<common::Error>)> completion) override {
        emit("response", {{"response", response.toValue()}});
        completion(std::nullopt);
    }

    std::shared_ptr<ms::RequestHandler> handlerFor(const std::string& dataclass) const {
        auto it = handlers_.find(dataclass);
        return it != handlers_.end() ? it->second.lock() : nullptr;
    }
    void setInitialized() { initialized_ = true; }
    void setAnswer(std::optional<common::Error> error, bool fail) {
        answerError_ = std::move(error);
        failSends_ = fail;
    }

private:
    std::int32_t endpointType_;
    bool initialized_ = false;
    std::map<std::string, std::weak_ptr<ms::RequestHandler>> handlers_;
    std::optional<common::Error> answerError_;
    bool failSends_ = false;
};

class HostDelegate final : public ms::SyncClientDelegate {
public:
    void syncClientHasChangesWithPriority(ms::SyncClient&, std::int64_t priority) override {
        emit("hasChanges", {{"priority", common::Value::int64(priority)}});
    }
};

// The peer's change stream: the file's bytes written in the chosen chunks, one message each, so
// the client reads them as they were cut.
std::optional<common::UniqueFd> streamOf(const common::Value& request) {
    const std::string* path = request.stringAt("stream");
    if (!path) return std::nullopt;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
    std::vector<std::size_t> chunks;
    if (const common::Value* sizes = request.find("chunks"); sizes && sizes->array())
        for (const common::Value& size : *sizes->array()) chunks.push_back(std::max<std::size_t>(1, size.asUInt64().value_or(65536)));
    if (chunks.empty()) chunks.push_back(65536);
    auto writer = std::make_shared<common::UniqueFd>(pair[1]);
    platform::Queue::serial("media-sync-host.stream").async([writer, file = *path, chunks] {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t offset = 0, index = 0;
        while (offset < bytes.size()) {
            const std::size_t size = std::min({chunks[std::min(index, chunks.size() - 1)], bytes.size() - offset, std::size_t{65536}});
            if (::send(writer->get(), bytes.data() + offset, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) break;
            offset += size;
            ++index;
        }
        writer->reset();  // the end of the stream
    });
    return common::UniqueFd(pair[0]);
}

void handle(ms::SyncClient& client, std::shared_ptr<HostLink>& link, const common::Value& request) {
    const std::string op(request.stringAt("op") ? *request.stringAt("op") : "");
    if (op == "describe") {
        common::Array names;
        for (const std::string& name : client.supportedDataclasses()) names.emplace_back(name);
        emit("describe", {{"dataclasses", std::move(names)}, {"syncDataClass", client.syncDataClass()}, {"enabled", client.isEnabled()}});
    } else if (op == "open") {
        link = std::make_shared<HostLink>(static_cast<std::int32_t>(request.int64At("endpointType").value_or(1)));
        client.messageLinkWasOpened(link);
        emit("opened");
    } else if (op == "initialize" && link) {
        link->setInitialized();
        client.messageLinkWasInitialized(link);
        emit("initialized");
    } else if (op == "close" && link) {
        client.messageLinkWasClosed(link);
        link.reset();
        emit("closed");
    } else if (op == "answer" && link) {
        const common::Value* error = request.find("error");
        link->setAnswer(error ? common::Error::fromValue(*error) : std::nullopt, request.boolAt("fail").value_or(false));
    } else if (op == "request" && link) {
        const ms::Request peerRequest = ms::Request::fromValue(request.find("request") ? *request.find("request") : common::Value());
        auto handler = link->handlerFor(peerRequest.dataclass);
        if (!handler) return emit("unhandled");
        handler->messageLinkDidReceiveRequest(link, peerRequest);
    } else if (op == "revision") {
        const std::uint64_t revision = client.currentRevision();
        emit("revision", {{"revision", common::Value::uint64(revision)}, {"token", client.revisionVersionToken()}});
    } else if (op == "apply") {
        const common::Value* params = request.find("params");
        client.applyChanges(
            static_cast<std::uint32_t>(request.int64At("syncType").value_or(0)), static_cast<std::int32_t>(request.int64At("endpointType").value_or(1)),
            streamOf(request), params && params->dictionary() ? *params->dictionary() : common::Dictionary{},
            [](std::uint64_t completed, std::uint64_t total) {
                emit("progress", {{"completed", common::Value::uint64(completed)}, {"total", common::Value::uint64(total)}});
            },
            [](std::optional<common::Error> error, std::uint64_t before, std::uint64_t after) {
                emit("applied", {{"error", errorValue(error)}, {"before", common::Value::uint64(before)}, {"after", common::Value::uint64(after)}});
            });
    } else if (op == "getChanges") {
        client.getChanges(0, 1, 0, 0, {}, common::BorrowedFd(-1), [](common::Value) { emit("started"); }, nullptr,
                          [](std::optional<common::Error> error) { emit("gotChanges", {{"error", errorValue(error)}}); });
    } else if (op == "reset") {
        client.resetSyncData([](std::optional<common::Error> error) { emit("reset", {{"error", errorValue(error)}}); });
    } else if (op == "complete") {
        const common::Value* error = request.find("error");
        client.syncCompleted(error ? common::Error::fromValue(*error) : std::nullopt);
        emit("completed");
    } else {
        emit("refused", {{"op", op}});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return platform::testkit::refuseToHost("usage: wrist-media-sync-host <bundle device path> <log file>");
    if (!platform::testkit::prepareBundleHost(argv[2])) return 2;
    std::string className;
    auto object = platform::testkit::loadPrincipalObject(argv[1], className);
    if (!object) return platform::testkit::refuseToHost(object.error().description());
    const std::shared_ptr<ms::SyncClient> client = std::dynamic_pointer_cast<ms::SyncClient>(*object);
    if (!client) return platform::testkit::refuseToHost(className + " is no sync client");
    client->setDelegate(std::make_shared<HostDelegate>());
    platform::testkit::sayReady(className);
    std::shared_ptr<HostLink> link;
    for (std::string line; std::getline(std::cin, line);)
        if (auto request = common::plist::readJson(line)) handle(*client, link, *request);
    return 0;
}
