// A client of the log daemon's admin (or events) service for the tests: sends each request in
// order on one connection and prints one line per request, its reply as JSON or "none".
//
//   scrivd-admin-test-client [--uid N] [--service NAME] REQUEST...
//
// A request is a JSON object; in it "prefs_data" (text) is sent as data, "uuid" (text) as a
// UUID and "snapshot_file_descriptor" (a host path) as a descriptor of that file, opened for
// writing; anywhere, {"$data": text} is data and {"$uuid": text} a UUID. Descriptors in a reply
// print as "fd:" and the path they name.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/plist/PropertyList.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/FileDescriptor.h"

namespace {

// {"$data": text} and {"$uuid": text}, at any depth.
void convert(common::Value& v) {
    if (v.isDictionary() && v.dictionary()->size() == 1) {
        if (const std::string* text = v.stringAt("$data")) return (void)(v = common::Value::bytes(text->data(), text->size()));
        if (const std::string* text = v.stringAt("$uuid")) return (void)(v = common::Value(*common::Uuid::parse(*text)));
    }
    if (v.isDictionary())
        for (auto& [key, item] : *v.dictionary()) convert(item);
    if (v.isArray())
        for (auto& item : *v.array()) convert(item);
}

common::Value requestFrom(const std::string& json) {
    auto parsed = common::plist::readJson(json);
    if (!parsed || !parsed->isDictionary()) {
        std::fprintf(stderr, "not a JSON object: %s\n", json.c_str());
        std::exit(2);
    }
    common::Value request = std::move(*parsed);
    convert(request);
    if (const std::string* text = request.stringAt("prefs_data"))
        request.set("prefs_data", common::Value::bytes(text->data(), text->size()));
    if (const std::string* text = request.stringAt("uuid"))
        if (auto uuid = common::Uuid::parse(*text)) request.set("uuid", common::Value(*uuid));
    if (const std::string* path = request.stringAt("snapshot_file_descriptor")) {
        const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) std::exit(2);
        request.set("snapshot_file_descriptor", platform::ipc::FileDescriptor::value(common::UniqueFd(fd)));
    }
    return request;
}

std::string printable(const common::Value& reply) {
    common::Value shown = reply;
    if (shown.isDictionary())
        for (auto& [key, value] : *shown.dictionary())
            if (const auto* fd = value.opaqueAs<platform::ipc::FileDescriptor>()) {
                char target[4096] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(fd->borrow().get());
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                value = common::Value("fd:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0));
            }
    auto json = common::plist::writeJson(shown);
    return json ? *json : "unprintable";
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--uid") {
        const uid_t uid = static_cast<uid_t>(std::atoi(argv[2]));
        if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) return 2;
        first = 3;
    }
    std::string service = "com.tamsor.scrivd.admin";
    if (argc > first + 1 && std::string(argv[first]) == "--service") {
        service = argv[first + 1];
        first += 2;
    }
    auto connection = platform::ipc::Connection::toService(service);
    connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
    connection.activate();
    for (int i = first; i < argc; ++i) {
        auto reply = connection.sendWithReplySync(requestFrom(argv[i]));
        std::printf("%s\n", reply ? printable(reply->body()).c_str() : "none");
    }
    connection.cancel();
    return 0;
}
