// wrist-mkapp: makes an app-bundle tree from a property-list description (see
// libs/codefixtures/AppBundles.h), or a ridar (watch) app laid out around the platform-signed
// stub the build gives developers, and prints the bundle's path.

#include <cstdio>
#include <string>
#include <string_view>

#include "common/core/CommandLine.h"
#include "common/plist/PropertyList.h"
#include "libs/codefixtures/AppBundles.h"
#include "libs/codefixtures/RidarApps.h"

namespace {

constexpr std::string_view kUsage =
    "usage: wrist-mkapp SPEC.plist PARENT\n"
    "       wrist-mkapp watch-app PARENT --identifier ID --companion ID --stub STUB [--name NAME]\n"
    "                   [--version N] [--extension EXECUTABLE]\n"
    "Makes the bundle SPEC describes in the folder PARENT and prints its path. SPEC keys: Name,\n"
    "Identifier, Executable, ExecutableSource, Info, PlugIns, Frameworks, Vorod (nested specs),\n"
    "WristelStub, Resources, Localizations, Symlinks, Modes.\n"
    "watch-app makes PARENT/NAME.app (NAME: the identifier's last part): the stub (build/sdk/stub/WK)\n"
    "as its executable and as _WristelStub/WK, the companion app's identifier, and one extension,\n"
    "PlugIns/Extension.appex (ID.extension), running EXECUTABLE (default: a placeholder program).\n"
    "Sign the extension, then the app, with wrist-sign before installing it.\n";

int failWith(const std::string& what) {
    std::fprintf(stderr, "wrist-mkapp: %s\n", what.c_str());
    return 1;
}

int printMade(const common::Result<std::string>& made) {
    if (!made) return failWith(made.error().description());
    std::printf("%s\n", made->c_str());
    return 0;
}

int makeWatchApp(int argc, char** argv) {
    codefixtures::RidarAppLayout layout;
    layout.companion.clear();
    layout.name.clear();
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--identifier") layout.identifier = value;
        else if (option == "--companion") layout.companion = value;
        else if (option == "--stub") layout.stubSource = value;
        else if (option == "--name") layout.name = value;
        else if (option == "--version") layout.version = value;
        else if (option == "--extension") layout.extensionExecutableSource = value;
        else return common::cli::usageError(kUsage);
    }
    if (argc % 2 == 0 || layout.identifier.empty() || layout.companion.empty() || layout.stubSource.empty() || layout.version.empty())
        return common::cli::usageError(kUsage);
    if (layout.name.empty()) layout.name = layout.identifier.substr(layout.identifier.rfind('.') + 1);
    if (layout.name.empty() || layout.name.find('/') != std::string::npos) return failWith("no app name in " + layout.identifier);
    layout.executableSource = layout.stubSource;
    return printMade(codefixtures::makeAppBundle(argv[2], codefixtures::ridarAppSpec(layout)));
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc >= 3 && std::string_view(argv[1]) == "watch-app") return makeWatchApp(argc, argv);
    if (argc != 3) return common::cli::usageError(kUsage);
    auto spec = common::plist::readFile(argv[1]);
    if (!spec || !spec->isDictionary()) return failWith(std::string(argv[1]) + " is not a property-list dictionary");
    return printMade(codefixtures::makeAppBundle(argv[2], *spec->dictionary()));
}
