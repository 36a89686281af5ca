#pragma once
// wrist-host's service-start and wireless-pairing commands.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/core/Result.h"
#include "common/plist/PropertyList.h"
#include "common/value/Value.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace peers::host {

// Starts `service`; with a non-empty `request`, connects to its port, sends it and prints the
// service's reply, else prints the port.
common::Result<int> runStartService(HostLinkConnection& link, const std::string& service, const common::Value& request,
                                    common::plist::Format format);
// Pairs with the PIN read from standard input, saving what a later verify needs to `identityFile`
// when given; then reads DOMAIN KEY ("-": none) when given.
common::Result<int> runWirelessPair(HostLinkConnection& link, const std::optional<std::filesystem::path>& identityFile,
                                    const std::optional<std::pair<std::string, std::string>>& read);
// Verifies with the identity saved in `identityFile` (no PIN); then reads DOMAIN KEY when given.
common::Result<int> runWirelessVerify(HostLinkConnection& link, const std::filesystem::path& identityFile,
                                      const std::optional<std::pair<std::string, std::string>>& read);

}  // namespace peers::host
