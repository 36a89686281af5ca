// wrist-codesign: the build's signing of the system's own programs. After a full install into a
// device root, every program is signed ad hoc with the entitlements of the job that runs it
// (identifier: the job's label; a program no job runs gets "com.tamsor." and its file name and
// no entitlements), and the static trust cache is written with all their cdhashes. A program
// that is its bundle's executable (apps, plug-ins) is signed under the bundle's identifier with
// the bundle's resources sealed.

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/codesigning/TrustCache.h"
#include "platform/launch/LaunchProtocol.h"

namespace {

namespace cs = platform::codesigning;

constexpr std::string_view kUsage =
    "usage: wrist-codesign sign-system DEVICE_ROOT PROGRAM...\n"
    "Signs each PROGRAM (a device path) ad hoc with its job's label and entitlements (a bundle's\n"
    "executable: under the bundle's identifier, resources sealed) and writes the device's static\n"
    "trust cache of their cdhashes.\n";

struct JobSigning {
    std::string label;
    common::Dictionary entitlements;
};

// Program device path -> the first job (by file name) that runs it.
std::map<std::string, JobSigning> jobsByProgram() {
    std::map<std::string, JobSigning> jobs;
    std::error_code ec;
    std::map<std::string, std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(platform::launch::protocol::kSystemDaemonsFolder), ec))
        if (entry.path().extension() == ".plist") files.emplace(entry.path().filename().string(), entry.path());
    for (const auto& [name, path] : files) {
        auto job = common::plist::readFile(path);
        if (!job || !job->isDictionary()) continue;
        const std::string* label = job->stringAt("Label");
        const std::string* program = job->stringAt("Program");
        if (!program)
            if (const common::Array* arguments = job->arrayAt("ProgramArguments"); arguments && !arguments->empty()) program = (*arguments)[0].string();
        if (!label || !program) continue;
        const common::Dictionary* entitlements = job->dictionaryAt("Entitlements");
        jobs.try_emplace(*program, JobSigning{*label, entitlements ? *entitlements : common::Dictionary{}});
    }
    return jobs;
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc < 3 || std::string_view(argv[1]) != "sign-system") return common::cli::usageError(kUsage);
    common::fs::setDeviceRootForProcess(argv[2]);
    const auto jobs = jobsByProgram();
    cs::TrustCache cache;
    for (int i = 3; i < argc; ++i) {
        const std::string program = argv[i];
        const std::string host = common::fs::hostPath(program).string();
        if (!std::filesystem::is_regular_file(host)) continue;  // not part of this install
        cs::SigningRequest request{"com.tamsor." + std::filesystem::path(program).filename().string(), {}, std::nullopt, std::nullopt};
        if (const auto job = jobs.find(program); job != jobs.end()) request.identifier = job->second.label, request.entitlements = job->second.entitlements;
        // A bundle's code is signed under the bundle's identifier, which its checks compare.
        const std::filesystem::path folder = std::filesystem::path(host).parent_path();
        auto bundleExecutable = cs::bundleExecutable(folder.string());
        const bool isBundle = bundleExecutable && *bundleExecutable == host;
        if (isBundle)
            if (auto info = common::plist::readFile(folder / "Info.plist"); info && info->stringAt("CFBundleIdentifier"))
                request.identifier = *info->stringAt("CFBundleIdentifier");
        auto cdhash = isBundle ? cs::signBundle(folder.string(), request) : cs::signExecutable(host, request);
        if (!cdhash) {
            std::fprintf(stderr, "wrist-codesign: %s: %s\n", program.c_str(), cdhash.error().description().c_str());
            return 1;
        }
        cache.insert(*cdhash);
    }
    const std::filesystem::path trustCache = common::fs::hostPath(cs::kStaticTrustCachePath);
    auto written = common::fs::makeDirectories(trustCache.parent_path());
    if (written) written = common::fs::writeFileAtomically(trustCache, cs::encodeTrustCache(cache), 0644);
    if (!written) {
        std::fprintf(stderr, "wrist-codesign: %s\n", written.error().description().c_str());
        return 1;
    }
    return 0;
}
