/*
 * Gives a bundle host its start-up steps, to be taken in order: redirect the log and wait for
 * "go", load the bundle and create its object, then report the outcome. Standard output carries
 * the protocol, so log text goes to standard error, which is reopened on a file.
 */
#include "platform/testkit/BundleHostSupport.h"

#include <cstdio>
#include <iostream>

#include "common/fs/DeviceRoot.h"
#include "common/log/Logging.h"
#include "platform/bundle/Bundle.h"

namespace platform::testkit {

bool prepareBundleHost(const char* logFile) {
    // Opened for appending, so earlier log text in the file is kept.
    if (!std::freopen(logFile, "a", stderr)) return false;
    common::log::setLevel(common::log::Level::Debug);
    common::log::setPrivateDataShown(true);
    std::string go;
    return std::getline(std::cin, go) && go == "go";
}

common::Result<std::shared_ptr<runtime::Object>> loadPrincipalObject(const std::string& bundleDevicePath, std::string& className) {
    auto bundle = TRY(bundle::Bundle::open(common::fs::hostPath(bundleDevicePath), bundle::Ownership::RootOnly));
    const auto executable = bundle.executablePath();
    const std::string* principal = bundle.principalClass();
    if (!executable || !principal) return common::fail(common::PlatformError::Invalid, bundleDevicePath + " names no executable or principal class");
    // Kept for the life of the process: the classes it registered live in it.
    static std::vector<bundle::Library> loaded;
    // Loading the library registers its classes, so the registry lookup has to come after it.
    loaded.push_back(TRY(bundle::Library::open(*executable, bundle::Binding::Now)));
    const runtime::Class* cls = runtime::Registry::shared().find(*principal);
    if (!cls) return common::fail(common::PlatformError::Invalid, *principal + " is not a registered class");
    className = *principal;
    std::shared_ptr<runtime::Object> object = cls->create();
    if (!object) return common::fail(common::PlatformError::Invalid, "cannot make an instance of " + *principal);
    return object;
}

// `endl` flushes, without which the line could sit in a pipe's buffer while the test waits for it.
void sayReady(const std::string& className) { std::cout << "ready " << className << std::endl; }

int refuseToHost(const std::string& why) {
    std::cout << "error " << why << std::endl;
    return 1;
}

}  // namespace platform::testkit
