#include "libs/codefixtures/SystemApps.h"

#include <filesystem>

#include "common/fs/StateFile.h"
#include "libs/codefixtures/AppBundles.h"
#include "libs/codefixtures/RidarApps.h"
#include "libs/codefixtures/Signatures.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/codesigning/TrustCache.h"

namespace codefixtures {

std::string SystemApp::bundleName() const {
    if (!name.empty()) return name;
    const auto dot = identifier.rfind('.');
    return dot == std::string::npos ? identifier : identifier.substr(dot + 1);
}

common::Result<std::string> makeSignedRemovableSystemApp(const std::string& hostFolder, const std::string& hostRoot,
                                                         const SystemApp& app, platform::testkit::CodeSigningAuthorities& authorities) {
    namespace cs = platform::codesigning;
    using common::Value;
    std::error_code ec;
    std::filesystem::remove_all(hostFolder, ec);
    std::filesystem::create_directories(hostFolder, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "making " + hostFolder));
    const std::string name = app.bundleName();
    const common::Dictionary info{{"CFBundleName", name},
                                  {"CFBundleDisplayName", name},
                                  {"CFBundleVersion", app.version},
                                  {"CFBundleShortVersionString", app.version + ".0"},
                                  {"UIDeviceFamily", Value(common::Array{Value::int64(4)})},
                                  {"MinimumOSVersion", "3.0"}};
    TRY_ASSIGN(const std::string made, makeAppBundle(hostFolder, {{"Name", name + ".app"},
                                                                  {"Identifier", app.identifier},
                                                                  {"Executable", name},
                                                                  {"ExecutableSource", referenceRidarStub()},
                                                                  {"Info", Value(info)},
                                                                  {"Resources", Value(common::Dictionary{{"Assets/picture.png", "picture"}})}}));
    common::Dictionary entitlements{{"application-identifier", Value("SYSTEM." + app.identifier)}};
    for (const auto& [k, v] : app.entitlements) entitlements.insert_or_assign(k, v);
    TRY(cs::signBundle(made, cs::SigningRequest{app.identifier, entitlements, std::nullopt, std::nullopt}, false));
    TRY_ASSIGN(const common::Bytes cdhash, cdhashOf(made));
    TRY(addToTrustCache(hostRoot + std::string(cs::kStaticTrustCachePath), {cdhash}));
    cs::SigningRequest detached{app.identifier, entitlements, std::nullopt, std::nullopt};
    detached.identity = authorities.signer(platform::testkit::SigningAuthority::Platform, "Platform", {"Tamsor"});
    TRY_ASSIGN(const common::Bytes blob, cs::detachedSignature(made, detached));
    const std::string signatures = hostRoot + "/System/Library/AppSignatures";
    std::filesystem::create_directories(signatures, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "making " + signatures));
    TRY(common::fs::writeFileAtomically(signatures + "/" + app.identifier, blob, 0644));
    const std::string placeholders = hostRoot + "/System/Library/AppPlaceholders";
    std::filesystem::create_directories(placeholders, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "making " + placeholders));
    std::filesystem::remove_all(placeholders + "/" + name + ".app", ec);
    TRY(makeAppBundle(placeholders, {{"Name", name + ".app"}, {"Identifier", app.identifier}, {"Executable", ""}, {"Info", Value(info)}}));
    return made;
}

}  // namespace codefixtures
