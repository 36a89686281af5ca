// wrist-host: the host computer's side of the host link, for people and scripts.
//   wrist-host (--tcp <port> | --unix <path>) [--binary] [--plist <file>] [Key=Value ...]
// Sends one request dictionary (from the file, else built from the Key=Value pairs, values
// as strings) over loopback TCP or the multiplexer's Unix socket and prints the reply as XML.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/plist/PropertyList.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace {

int usage(const char* program) {
    std::fprintf(stderr, "usage: %s (--tcp <port> | --unix <path>) [--binary] [--plist <file>] [Key=Value ...]\n", program);
    return 64;
}

common::Result<int> run(int argc, char** argv) {
    std::string unixPath, plistFile;
    long port = -1;
    auto format = common::plist::Format::Xml;
    common::Value request(common::Dictionary{});
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--tcp" && hasValue) port = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--unix" && hasValue) unixPath = argv[++i];
        else if (arg == "--plist" && hasValue) plistFile = argv[++i];
        else if (arg == "--binary") format = common::plist::Format::Binary;
        else if (auto equals = arg.find('='); equals != std::string::npos && equals > 0)
            request.set(arg.substr(0, equals), arg.substr(equals + 1));
        else return usage(argv[0]);
    }
    if ((port < 0) == unixPath.empty() || port > 65535) return usage(argv[0]);
    if (!plistFile.empty()) {
        TRY_ASSIGN(request, common::plist::readFile(plistFile));
    }
    TRY_ASSIGN(auto connection, unixPath.empty()
                                    ? peers::host::HostLinkConnection::connectTcp("127.0.0.1", static_cast<std::uint16_t>(port))
                                    : peers::host::HostLinkConnection::connectUnix(unixPath));
    TRY_ASSIGN(auto reply, connection.request(request, format));
    TRY_ASSIGN(auto xml, common::plist::writeXml(reply));
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto status = run(argc, argv);
    if (!status) {
        std::fprintf(stderr, "wrist-host: %s\n", status.error().description().c_str());
        return 1;
    }
    return *status;
}
