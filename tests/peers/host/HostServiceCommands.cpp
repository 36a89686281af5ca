#include "tests/peers/host/HostServiceCommands.h"

#include <cstdio>

#include "tests/peers/host/HostServices.h"

namespace peers::host {

namespace {

common::Result<int> printXml(const common::Value& value) {
    TRY_ASSIGN(auto xml, common::plist::writeXml(value));
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}

common::Result<std::string> pinFromStandardInput() {
    std::fprintf(stderr, "PIN shown on the device: ");
    char line[64] = {};
    if (!std::fgets(line, sizeof line, stdin)) return common::fail(common::PlatformError::Invalid, "no PIN given");
    std::string pin(line);
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    return pin;
}

}  // namespace

common::Result<int> runStartService(HostLinkConnection& link, const std::string& service, const common::Value& request,
                                    common::plist::Format format) {
    TRY_ASSIGN(auto started, startService(link, service));
    if (request.size() == 0) {
        common::Value described{common::Dictionary{}};
        described.set("Port", common::Value::int64(started.port));
        described.set("EnableServiceSSL", started.tls);
        return printXml(described);
    }
    if (started.tls) return common::fail(common::PlatformError::Invalid, "the service expects TLS, which this tool does not set up");
    TRY_ASSIGN(auto connection, connectToService("127.0.0.1", started));
    TRY_ASSIGN(auto reply, connection.request(request, format));
    return printXml(reply);
}

namespace {

// "paired" on standard error, or the value read through the session.
common::Result<int> readThrough(const WirelessPairing& pairing, HostLinkConnection& link,
                                const std::optional<std::pair<std::string, std::string>>& read) {
    if (!read) {
        std::fprintf(stderr, "paired\n");
        return 0;
    }
    auto name = [](const std::string& text) { return text == "-" ? std::nullopt : std::optional<std::string>(text); };
    TRY_ASSIGN(auto value, pairing.getValue(link, name(read->first), name(read->second)));
    return printXml(value);
}

}  // namespace

common::Result<int> runWirelessPair(HostLinkConnection& link, const std::optional<std::filesystem::path>& identityFile,
                                    const std::optional<std::pair<std::string, std::string>>& read) {
    TRY_ASSIGN(auto pairing, WirelessPairing::pair(link, pinFromStandardInput));
    if (identityFile) TRY(pairing.identity()->save(*identityFile));
    return readThrough(pairing, link, read);
}

common::Result<int> runWirelessVerify(HostLinkConnection& link, const std::filesystem::path& identityFile,
                                      const std::optional<std::pair<std::string, std::string>>& read) {
    TRY_ASSIGN(auto identity, WirelessIdentity::load(identityFile));
    TRY_ASSIGN(auto pairing, WirelessPairing::verify(link, identity));
    return readThrough(pairing, link, read);
}

}  // namespace peers::host
