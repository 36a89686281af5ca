// wrist-codesign: the build's signing of the system's own programs. After a full install into a
// device root, every program is signed ad hoc with the entitlements the launcher gives the job
// that runs it (identifier: the job's label; a program no job runs gets "com.tamsor." and its
// file name, and its manifest entitlements), and the static trust cache is written with all
// their cdhashes. A program that is its bundle's executable (apps, plug-ins) is signed under the
// bundle's identifier with the bundle's resources sealed. The test kit signs each component it
// installs alone the same way, merging into the root's trust cache. The build's platform
// authority (PlatformAuthority.h) signs what it hands to app developers.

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
#include "platform/codesigning/tool/PlatformAuthority.h"
#include "platform/ipc/Entitlements.h"
#include "platform/launch/LaunchProtocol.h"

namespace {

namespace cs = platform::codesigning;

constexpr std::string_view kUsage =
    "usage: wrist-codesign sign-system [--merge] DEVICE_ROOT PROGRAM...\n"
    "Signs each PROGRAM (a device path) ad hoc with its job's label and entitlements (a bundle's\n"
    "executable: under the bundle's identifier, resources sealed) and writes the device's static\n"
    "trust cache of their cdhashes; with --merge, added to the cdhashes it already holds.\n"
    "       wrist-codesign make-authority FOLDER\n"
    "Makes the build's platform authority in FOLDER (platform.pem, platform.key) unless it is there.\n"
    "       wrist-codesign sign-platform FOLDER IDENTIFIER IN OUT\n"
    "Writes a copy of the executable IN at OUT, signed under IDENTIFIER by that authority.\n";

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

// Signs a copy of the program and renames it into place with the installed file's mode and
// time: a file hard-linked elsewhere (the test kit's component images) is never written, and
// the install still sees its copy as up to date.
common::Result<common::Bytes> signInPlaceOfCopy(const std::string& host, const cs::SigningRequest& request,
                                                const std::optional<common::Bytes>& resourcesHash) {
    const std::string copy = host + ".signing";
    std::error_code ec;
    const auto status = std::filesystem::status(host, ec);
    const auto time = std::filesystem::last_write_time(host, ec);
    if (!ec) std::filesystem::copy_file(host, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "copy " + host));
    auto cdhash = cs::signExecutable(copy, request, resourcesHash);
    if (cdhash) {
        std::filesystem::permissions(copy, status.permissions(), ec);
        if (!ec) std::filesystem::last_write_time(copy, time, ec);
        if (!ec) std::filesystem::rename(copy, host, ec);
        if (ec) cdhash = common::fail(common::Error::posix(ec.value(), "replace " + host));
    }
    if (!cdhash) std::filesystem::remove(copy, ec);
    return cdhash;
}

int reportOutcome(const common::Result<void>& outcome) {
    if (outcome) return 0;
    std::fprintf(stderr, "wrist-codesign: %s\n", outcome.error().description().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "make-authority" && argc == 3) return reportOutcome(wristcodesign::makePlatformAuthority(argv[2]));
    if (command == "sign-platform" && argc == 6)
        return reportOutcome(wristcodesign::signWithPlatformAuthority(argv[2], argv[3], argv[4], argv[5]));
    if (argc < 3 || command != "sign-system") return common::cli::usageError(kUsage);
    const bool merge = std::string_view(argv[2]) == "--merge";
    const int first = merge ? 4 : 3;
    if (argc < first) return common::cli::usageError(kUsage);
    common::fs::setDeviceRootForProcess(argv[first - 1]);
    const std::filesystem::path trustCache = common::fs::hostPath(cs::kStaticTrustCachePath);
    const auto jobs = jobsByProgram();
    cs::TrustCache cache;
    if (merge)
        if (auto existing = common::fs::readFile(trustCache)) {
            auto decoded = cs::decodeTrustCache(*existing);
            if (!decoded) {
                std::fprintf(stderr, "wrist-codesign: %s: %s\n", trustCache.c_str(), decoded.error().description().c_str());
                return 1;
            }
            cache = std::move(*decoded);
        }
    for (int i = first; i < argc; ++i) {
        const std::string program = argv[i];
        const std::string host = common::fs::hostPath(program).string();
        if (!std::filesystem::is_regular_file(host)) continue;  // not part of this install
        cs::SigningRequest request{"com.tamsor." + std::filesystem::path(program).filename().string(), {}, std::nullopt, std::nullopt};
        const auto job = jobs.find(program);
        if (job != jobs.end()) request.identifier = job->second.label;
        request.entitlements = platform::ipc::jobEntitlements(program, job != jobs.end() ? job->second.entitlements : common::Dictionary{});
        // A bundle's code is signed under the bundle's identifier, which its checks compare.
        const std::filesystem::path folder = std::filesystem::path(host).parent_path();
        auto bundleExecutable = cs::bundleExecutable(folder.string());
        const bool isBundle = bundleExecutable && *bundleExecutable == host;
        if (isBundle)
            if (auto info = common::plist::readFile(folder / "Info.plist"); info && info->stringAt("CFBundleIdentifier"))
                request.identifier = *info->stringAt("CFBundleIdentifier");
        std::optional<common::Bytes> resourcesHash;
        if (isBundle) {
            auto sealed = cs::sealResources(folder.string());
            if (!sealed) {
                std::fprintf(stderr, "wrist-codesign: %s: %s\n", program.c_str(), sealed.error().description().c_str());
                return 1;
            }
            resourcesHash = std::move(*sealed);
        }
        auto cdhash = signInPlaceOfCopy(host, request, resourcesHash);
        if (!cdhash) {
            std::fprintf(stderr, "wrist-codesign: %s: %s\n", program.c_str(), cdhash.error().description().c_str());
            return 1;
        }
        cache.insert(*cdhash);
    }
    auto written = common::fs::makeDirectories(trustCache.parent_path());
    if (written) written = common::fs::writeFileAtomically(trustCache, cs::encodeTrustCache(cache), 0644);
    if (!written) {
        std::fprintf(stderr, "wrist-codesign: %s\n", written.error().description().c_str());
        return 1;
    }
    return 0;
}
