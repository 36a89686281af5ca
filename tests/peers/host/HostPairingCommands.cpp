#include "tests/peers/host/HostPairingCommands.h"

#include "tests/peers/host/HostPairing.h"

namespace peers::host {

common::Result<common::Value> pairCommand(HostLinkConnection& connection, const std::filesystem::path& recordFile,
                                          const std::optional<std::string>& hostName) {
    std::error_code error;
    std::optional<HostPairRecord> record;
    if (std::filesystem::exists(recordFile, error)) {
        TRY_ASSIGN(auto loaded, HostPairRecord::load(recordFile));
        record.emplace(std::move(loaded));
    } else {
        TRY_ASSIGN(auto made, makeHostPairRecord(connection));
        TRY(made.save(recordFile));
        record.emplace(std::move(made));
    }
    return requestPair(connection, *record, hostName, {{"ExtendedPairingErrors", common::Value(true)}});
}

common::Result<common::Value> sessionCommand(HostLinkConnection& connection, const std::filesystem::path& recordFile,
                                             const std::optional<common::Value>& request) {
    TRY_ASSIGN(auto record, HostPairRecord::load(recordFile));
    TRY_ASSIGN(auto sessionId, startSession(connection, record));
    common::Value reply{common::Dictionary{}};
    if (request) {
        TRY_ASSIGN(reply, connection.request(*request));
    } else {
        reply.set("SessionID", sessionId);
    }
    TRY(stopSession(connection, sessionId));
    return reply;
}

}  // namespace peers::host
