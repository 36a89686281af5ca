#pragma once
// wrist-host's app commands, each inside a session started with the host's pair record:
//   install BUNDLE   streams the app folder as a zip ("Payload/<folder name>/...") through the
//                    archive conduit into the Media folder's "PublicStaging", which installs it
//   browse [TYPE]    the installation proxy's Browse (ApplicationType TYPE; none: every app)
//   lookup ID        the installation proxy's Lookup of one bundle identifier
//   uninstall ID     the installation proxy's Uninstall
// Progress goes to standard error as it comes; the answer is printed as XML (install: the
// conduit's last message; browse: the apps listed; lookup: the "LookupResult"). A refusal by the
// device fails with its "Error".

#include <filesystem>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace peers::host {

inline constexpr std::string_view kArchiveConduitService = "com.tamsor.flumex_conduit";
inline constexpr std::string_view kInstallationProxyService = "com.tamsor.kestor_proxy";

// Whether `arguments` (after "apps RECORD") name one of the commands above.
bool isAppCommand(const std::vector<std::string>& arguments);
common::Result<int> runAppCommand(HostLinkConnection& link, const std::filesystem::path& recordFile,
                                  const std::vector<std::string>& arguments);

}  // namespace peers::host
