#pragma once
// Removable system apps as the system ships them, for tests of kestord and of the programs that
// install through it: the app's code signed ad hoc with its cdhash in the device's trust cache,
// its resources sealed by the platform in the system's detached signature, and the system's
// placeholder of it, which names it removable.

#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace codefixtures {

struct SystemApp {
    SystemApp() = default;  // fields set by name, never from a brace list
    std::string identifier;
    std::string name{};  // the bundle's name without ".app"; none: the identifier's last part
    std::string version = "1";
    // Over its application-identifier ("SYSTEM.<identifier>"); these as kestord asks of a
    // removable system app.
    common::Dictionary entitlements{{"com.tamsor.private.security.system-application", true},
                                    {"com.tamsor.private.security.container-required", true}};
    std::string bundleName() const;
};

// Makes "<hostFolder>/<name>.app" (the folder is emptied first) and the system's signature,
// trust-cache entry and placeholder of it beneath the device root at `hostRoot`; returns the
// app's host path. kestord reads the placeholders once: make them before its first install.
common::Result<std::string> makeSignedRemovableSystemApp(const std::string& hostFolder, const std::string& hostRoot,
                                                         const SystemApp& app, platform::testkit::CodeSigningAuthorities& authorities);

}  // namespace codefixtures
