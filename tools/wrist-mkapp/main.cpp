// wrist-mkapp: makes an app-bundle tree for fixtures from a property-list description (see
// libs/codefixtures/AppBundles.h) and prints the bundle's path.

#include <cstdio>
#include <string>
#include <string_view>

#include "common/core/CommandLine.h"
#include "common/plist/PropertyList.h"
#include "libs/codefixtures/AppBundles.h"

namespace {

constexpr std::string_view kUsage =
    "usage: wrist-mkapp SPEC.plist PARENT\n"
    "Makes the bundle SPEC describes in the folder PARENT and prints its path. SPEC keys: Name,\n"
    "Identifier, Executable, ExecutableSource, Info, PlugIns, Frameworks, Vorod (nested specs),\n"
    "WristelStub, Resources, Localizations, Symlinks, Modes.\n";

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc != 3) return common::cli::usageError(kUsage);
    auto spec = common::plist::readFile(argv[1]);
    if (!spec || !spec->isDictionary()) {
        std::fprintf(stderr, "wrist-mkapp: %s is not a property-list dictionary\n", argv[1]);
        return 1;
    }
    auto made = codefixtures::makeAppBundle(argv[2], *spec->dictionary());
    if (!made) {
        std::fprintf(stderr, "wrist-mkapp: %s\n", made.error().description().c_str());
        return 1;
    }
    std::printf("%s\n", made->c_str());
    return 0;
}
