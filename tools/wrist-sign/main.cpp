// wrist-sign: signs fixtures in the system's own format: per-run Platform and Developer
// authorities (and an untrusted one), their anchors in a device root, embedded or detached
// signatures (ad hoc without an authority), trust-cache entries and the tamperings a validator
// must catch.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "libs/codefixtures/Signatures.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/testkit/tls/CodeSigningAuthorities.h"

namespace {

namespace cs = platform::codesigning;
using platform::testkit::CodeSigningAuthorities;
using platform::testkit::SigningAuthority;

constexpr std::string_view kUsage =
    "usage: wrist-sign authorities DIR\n"
    "       wrist-sign anchors DIR DEVICE_ROOT\n"
    "       wrist-sign sign PATH --identifier ID [SIGNER] [--entitlements FILE] [--no-seal] [--slice OFFSET]\n"
    "       wrist-sign detached BUNDLE -o OUT --identifier ID [SIGNER] [--entitlements FILE]\n"
    "       wrist-sign trust-cache CACHE PATH...\n"
    "       wrist-sign cdhash PATH\n"
    "       wrist-sign tamper PATH code | resource RELATIVE | unsealed RELATIVE\n"
    "SIGNER: --authority DIR --signer platform|developer|untrusted [--cn NAME] [--org ORG]...;\n"
    "without one the signature is ad hoc. PATH is an executable or a bundle folder (its resources\n"
    "are sealed unless --no-seal). Keys stay in the authorities' DIR, never in the device root.\n";

int fail(const std::string& what) {
    std::fprintf(stderr, "wrist-sign: %s\n", what.c_str());
    return 1;
}

struct SignOptions {
    std::string path, identifier, out, authorityDir, signer, commonName = "Wrist Test Signer", entitlementsFile;
    std::vector<std::string> organizations;
    std::optional<std::uint64_t> slice;
    bool seal = true;
};

bool parseSignOptions(int argc, char** argv, int first, SignOptions* o) {
    for (int i = first; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--no-seal") {
            o->seal = false;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--identifier") o->identifier = value;
        else if (arg == "--authority") o->authorityDir = value;
        else if (arg == "--signer") o->signer = value;
        else if (arg == "--cn") o->commonName = value;
        else if (arg == "--org") o->organizations.push_back(value);
        else if (arg == "--entitlements") o->entitlementsFile = value;
        else if (arg == "--slice") o->slice = std::stoull(value, nullptr, 0);
        else if (arg == "-o") o->out = value;
        else return false;
    }
    return !o->identifier.empty() && o->authorityDir.empty() == o->signer.empty();
}

std::optional<cs::SigningRequest> requestFor(const SignOptions& o, std::string* error) {
    cs::SigningRequest request{o.identifier, {}, std::nullopt, o.slice};
    if (!o.entitlementsFile.empty()) {
        auto entitlements = common::plist::readFile(o.entitlementsFile);
        if (!entitlements || !entitlements->isDictionary()) {
            *error = o.entitlementsFile + " is not a property-list dictionary";
            return std::nullopt;
        }
        request.entitlements = *entitlements->dictionary();
    }
    if (o.authorityDir.empty()) return request;
    const std::optional<SigningAuthority> which = o.signer == "platform"    ? std::optional(SigningAuthority::Platform)
                                                  : o.signer == "developer" ? std::optional(SigningAuthority::Developer)
                                                  : o.signer == "untrusted" ? std::optional(SigningAuthority::Untrusted)
                                                                            : std::nullopt;
    if (!which) {
        *error = "unknown signer " + o.signer;
        return std::nullopt;
    }
    auto authorities = CodeSigningAuthorities::load(o.authorityDir);
    request.identity = authorities.signer(*which, o.commonName, o.organizations.empty() ? std::vector<std::string>{"Wrist Tests"} : o.organizations);
    return request;
}

std::string hex(const common::Bytes& bytes) {
    std::string out;
    char pair[3];
    for (std::uint8_t b : bytes) std::snprintf(pair, sizeof pair, "%02x", b), out += pair;
    return out;
}

int run(int argc, char** argv) {
    const std::string_view command = argv[1];
    if (command == "authorities" && argc == 3) {
        CodeSigningAuthorities().save(argv[2]);
        return 0;
    }
    if (command == "anchors" && argc == 4) {
        common::fs::setDeviceRootForProcess(argv[3]);
        CodeSigningAuthorities::load(argv[2]).installAnchors();
        return 0;
    }
    if ((command == "sign" || command == "detached") && argc >= 3) {
        SignOptions o;
        o.path = argv[2];
        if (!parseSignOptions(argc, argv, 3, &o) || (command == "detached") == o.out.empty()) return common::cli::usageError(kUsage);
        std::string error;
        auto request = requestFor(o, &error);
        if (!request) return fail(error);
        if (command == "detached") {
            auto blob = cs::detachedSignature(o.path, *request);
            if (!blob) return fail(blob.error().description());
            auto written = common::fs::writeFileAtomically(o.out, *blob, 0644);
            return written ? 0 : fail(written.error().description());
        }
        auto cdhash = std::filesystem::is_directory(o.path) ? cs::signBundle(o.path, *request, o.seal) : cs::signExecutable(o.path, *request);
        if (!cdhash) return fail(cdhash.error().description());
        std::printf("%s\n", hex(*cdhash).c_str());
        return 0;
    }
    if (command == "trust-cache" && argc >= 4) {
        std::vector<common::Bytes> cdhashes;
        for (int i = 3; i < argc; ++i) {
            auto cdhash = codefixtures::cdhashOf(argv[i]);
            if (!cdhash) return fail(std::string(argv[i]) + ": " + cdhash.error().description());
            cdhashes.push_back(*cdhash);
        }
        auto added = codefixtures::addToTrustCache(argv[2], cdhashes);
        return added ? 0 : fail(added.error().description());
    }
    if (command == "cdhash" && argc == 3) {
        auto cdhash = codefixtures::cdhashOf(argv[2]);
        if (!cdhash) return fail(cdhash.error().description());
        std::printf("%s\n", hex(*cdhash).c_str());
        return 0;
    }
    if (command == "tamper" && argc >= 4) {
        const std::string_view how = argv[3];
        common::Result<void> done = common::fail(common::PlatformError::Invalid, "");
        if (how == "code" && argc == 4) done = codefixtures::tamper(argv[2], codefixtures::Tamper::Code);
        else if (how == "resource" && argc == 5) done = codefixtures::tamper(argv[2], codefixtures::Tamper::Resource, argv[4]);
        else if (how == "unsealed" && argc == 5) done = codefixtures::tamper(argv[2], codefixtures::Tamper::Unsealed, argv[4]);
        else return common::cli::usageError(kUsage);
        return done ? 0 : fail(done.error().description());
    }
    return common::cli::usageError(kUsage);
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc < 2) return common::cli::usageError(kUsage);
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
