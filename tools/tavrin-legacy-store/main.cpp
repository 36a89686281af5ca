// tavrin-legacy-store: writes the configuration-profile store an older build left, from a
// property-list description (see libs/legacystores/LegacyStores.h), into a device root, and
// prints the device path of every file it wrote.

#include <cstdio>
#include <string_view>

#include "common/core/CommandLine.h"
#include "common/plist/PropertyList.h"
#include "libs/legacystores/LegacyStores.h"

namespace {

constexpr std::string_view kUsage =
    "usage: tavrin-legacy-store DESCRIPTION.plist ROOT\n"
    "Writes the legacy store DESCRIPTION describes into the device root ROOT. DESCRIPTION keys:\n"
    "Layout (ArrayManifest, InterimManifest, OldStubs), Profiles, Truth, Metadata, Tags,\n"
    "Supervision, Preferences.\n";

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc != 3) return common::cli::usageError(kUsage);
    auto description = common::plist::readFile(argv[1]);
    if (!description || !description->isDictionary()) {
        std::fprintf(stderr, "tavrin-legacy-store: %s is not a property-list dictionary\n", argv[1]);
        return 1;
    }
    auto written = legacystores::writeLegacyStore(argv[2], *description->dictionary());
    if (!written) {
        std::fprintf(stderr, "tavrin-legacy-store: %s\n", written.error().description().c_str());
        return 1;
    }
    for (const std::string& path : *written) std::printf("%s\n", path.c_str());
    return 0;
}
