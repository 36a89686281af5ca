// wrist-registry-observer-host: the host of app-registry observer bundles in tests. It writes
// its log (every level) to the host file of its second argument, waits for "go" on its
// standard input, gives itself the standard preferences domain the harness
// names, follows the device's clocks, loads the bundle at the device path of its argument, creates the bundle's principal
// class once and keeps it for the life of the process, says "ready <class>" (or "error
// <why>") on its standard output, and runs the main loop. It exports its symbols so the bundle
// binds to its one runtime, dispatch and preferences.

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/log/Logging.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/StandardPreferences.h"
#include "platform/device/Device.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/runtime/Runtime.h"
#include "platform/testkit/RegistryObserverHost.h"

namespace {

int refuse(const std::string& why) {
    std::cout << "error " << why << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return refuse("usage: wrist-registry-observer-host <bundle device path> <log file>");
    if (!std::freopen(argv[2], "a", stderr)) return refuse(std::string("cannot write ") + argv[2]);
    common::log::setLevel(common::log::Level::Debug);
    common::log::setPrivateDataShown(true);
    std::string go;
    if (!std::getline(std::cin, go) || go != "go") return 2;
    // Its timers run on the device's clocks, as every process of the device's.
    if (auto followed = platform::device::Device::shared().followDeviceClocks(); !followed)
        return refuse("cannot follow the device's clocks: " + followed.error().description());
    platform::bundle::setStandardPreferencesDomain(std::string(platform::testkit::kRegistryObserverHostDomain));
    auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(argv[1]), platform::bundle::Ownership::RootOnly);
    if (!bundle) return refuse(bundle.error().description());
    const auto executable = bundle->executablePath();
    const std::string* principal = bundle->principalClass();
    if (!executable || !principal) return refuse(std::string(argv[1]) + " names no executable or principal class");
    auto library = platform::bundle::Library::open(*executable, platform::bundle::Binding::Now);
    if (!library) return refuse(library.error().description());
    const platform::runtime::Class* cls = platform::runtime::Registry::shared().find(*principal);
    if (!cls) return refuse(*principal + " is not a registered class");
    // Created once, kept for the life of the process, as the bundle relies on.
    static std::shared_ptr<platform::runtime::Object> instance = cls->create();
    if (!instance) return refuse("cannot make an instance of " + *principal);
    std::cout << "ready " << *principal << std::endl;
    return platform::runMainLoop();
}
