// A client of the data-migration daemon for the tests: sends the request in the property list
// <request> and writes the reply's body to <reply> (XML), or "no reply: <error>" when none came.
// Tests install it in the device root with the entitlements a case needs (MigrationTestSupport.h).

#include <fstream>
#include <string>

#include "common/plist/PropertyList.h"
#include "platform/ipc/Connection.h"
#include "platform/migration/PivrantorProtocol.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    auto request = common::plist::readFile(argv[1]);
    if (!request) return 3;
    auto connection = platform::ipc::Connection::toService(std::string(platform::migration::kPivrantorServiceName));
    connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(std::move(*request));
    std::ofstream out(argv[2], std::ios::binary);
    if (!reply) {
        out << "no reply: " << reply.error().description();
        return 0;
    }
    auto bytes = common::plist::write(reply->body(), common::plist::Format::Xml);
    if (!bytes) return 4;
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return 0;
}
