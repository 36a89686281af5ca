/*
 * Takes device-management messages over HTTPS and keeps them for a test to inspect. start() routes
 * both paths to answer(), which checks and stores each message and replies with the scripted
 * status. The mutex guards that status and the message list, and messages() hands out a copy.
 */
#include "tests/peers/mdm-server/MdmServer.h"

#include "common/plist/PropertyList.h"

namespace peers::mdm {

common::Result<std::unique_ptr<MdmServer>> MdmServer::start(const platform::security::Certificate& clientAuthority) {
    TRY_ASSIGN(auto http, peers::http::TestServer::start({.clientCertificates = platform::security::ClientCertificatePolicy::Require,
                                                          .clientAnchor = clientAuthority}));
    std::unique_ptr<MdmServer> server(new MdmServer(std::move(http)));
    // The raw pointer stays good when the unique_ptr is returned, since the object itself does not
    // move.
    for (std::string_view path : {kCheckInPath, kServerPath})
        server->http_->route(std::string(path), [raw = server.get()](const peers::http::RecordedRequest& request) { return raw->answer(request); });
    return server;
}

void MdmServer::setStatus(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::vector<CheckInMessage> MdmServer::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<std::string> MdmServer::messageTypes() const {
    std::vector<std::string> types;
    for (const CheckInMessage& recorded : messages()) {
        auto it = recorded.message.find("MessageType");
        // A message without a string "MessageType" gives an empty entry, so indexes still match
        // messages().
        types.push_back(it != recorded.message.end() && it->second.string() ? *it->second.string() : std::string());
    }
    return types;
}

peers::http::Reply MdmServer::answer(const peers::http::RecordedRequest& request) {
    auto list = common::plist::read(request.body);
    // A request turned down here is not recorded.
    if (request.method != "PUT" || !list || !list->dictionary()) return {.status = 400};
    std::lock_guard lock(mutex_);
    messages_.push_back({*list->dictionary(), request.header("Mdm-Signature"), request.method});
    return {.status = status_};
}

}  // namespace peers::mdm
