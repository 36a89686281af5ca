#include "libs/codefixtures/RidarApps.h"

#include <filesystem>

#include "common/fs/StateFile.h"
#include "libs/codefixtures/AppBundles.h"
#include "platform/codesigning/CodeSigner.h"
#include "platform/zipextract/testing/ZipBuilder.h"

namespace codefixtures {

namespace {

namespace cs = platform::codesigning;
using common::Value;
using platform::testkit::SigningAuthority;

common::Dictionary extensionSpec(const std::string& identifier, const std::string& version,
                                 const std::optional<std::string>& executableSource) {
    common::Dictionary spec{{"Name", "Extension.appex"},
            {"Identifier", identifier + ".extension"},
            {"Executable", "Extension"},
            {"Info", Value(common::Dictionary{
                         {"UIDeviceFamily", Value(common::Array{Value::int64(4)})},
                         {"CFBundleName", "Extension"},
                         {"CFBundleDisplayName", "Extension"},
                         {"CFBundleVersion", version},
                         {"CFBundleShortVersionString", version + ".0"},
                         {"MinimumOSVersion", "3.0"},
                         {"NSExtension", Value(common::Dictionary{
                                             {"NSExtensionPointIdentifier", "com.tamsor.wristel"},
                                             {"NSExtensionPrincipalClass", "ExtensionDelegate"},
                                             {"NSExtensionAttributes", Value(common::Dictionary{{"WKAppBundleIdentifier", identifier}})}})}})}};
    if (executableSource) spec.insert_or_assign("ExecutableSource", *executableSource);
    return spec;
}

}  // namespace

common::Dictionary ridarAppSpec(const RidarAppLayout& layout) {
    const common::Dictionary info{{"WKWristelApp", true},
                                  {"WKCompanionAppBundleIdentifier", layout.companion},
                                  {"UIDeviceFamily", Value(common::Array{Value::int64(4)})},
                                  {"CFBundleName", layout.name},
                                  {"CFBundleDisplayName", layout.name},
                                  {"CFBundleVersion", layout.version},
                                  {"CFBundleShortVersionString", layout.version + ".0"},
                                  {"MinimumOSVersion", "3.0"}};
    return common::Dictionary{
        {"Name", layout.name + ".app"},
        {"Identifier", layout.identifier},
        {"Executable", layout.name},
        {"ExecutableSource", layout.executableSource},
        {"WristelStub", layout.stubSource},
        {"Info", Value(info)},
        {"PlugIns", Value(common::Array{Value(extensionSpec(layout.identifier, layout.version, layout.extensionExecutableSource))})}};
}

std::string referenceRidarStub() { return WRIST_WRISTEL_STUB_V2; }

common::Result<std::string> makeSignedRidarApp(const std::string& hostFolder, const RidarApp& app,
                                               platform::testkit::CodeSigningAuthorities& authorities) {
    const std::string& identifier = app.identifier;
    const std::string& version = app.version;
    std::error_code ec;
    std::filesystem::remove_all(hostFolder, ec);
    std::filesystem::create_directories(hostFolder, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "making " + hostFolder));
    RidarAppLayout layout;
    layout.identifier = identifier;
    layout.version = version;
    layout.executableSource = app.executableSource.value_or(referenceRidarStub());
    layout.stubSource = referenceRidarStub();
    layout.extensionExecutableSource = app.extensionExecutableSource;
    common::Dictionary spec = ridarAppSpec(layout);
    common::Dictionary info = *spec.at("Info").dictionary();
    for (const auto& [k, v] : app.extraInfo) info.insert_or_assign(k, v);
    spec.insert_or_assign("Info", Value(std::move(info)));
    const common::Dictionary extension = *spec.at("PlugIns").array()->front().dictionary();
    common::Array plugins{Value(extension)};
    if (app.secondPlugin) {
        common::Dictionary second = extension;
        second.insert_or_assign("Name", "Second.appex");
        second.insert_or_assign("Identifier", identifier + ".second");
        common::Dictionary secondInfo = *extension.at("Info").dictionary();
        secondInfo.insert_or_assign("NSExtension", Value(common::Dictionary{{"NSExtensionPointIdentifier", "com.tamsor.fileprovider-nonui"},
                                                                             {"NSExtensionPrincipalClass", "FileProvider"}}));
        second.insert_or_assign("Info", Value(std::move(secondInfo)));
        plugins.push_back(Value(std::move(second)));
    }
    if (app.secondExtension) {
        common::Dictionary twin = extension;
        twin.insert_or_assign("Name", "Twin.appex");
        plugins.push_back(Value(std::move(twin)));
    }
    spec.insert_or_assign("PlugIns", Value(std::move(plugins)));
    common::Dictionary resources{{"Assets/picture.png", "picture"}};
    for (const auto& [path, contents] : app.resources) resources.insert_or_assign(path, contents);
    spec.insert_or_assign("Resources", Value(std::move(resources)));
    TRY_ASSIGN(std::string made, makeAppBundle(hostFolder, spec));

    cs::SigningRequest stub{"com.tamsor.WK", {}, std::nullopt, std::nullopt};
    stub.identity = authorities.signer(SigningAuthority::Platform, "Platform", {"Tamsor"});
    TRY(cs::signExecutable(made + "/_WristelStub/WK", stub));
    const auto sign = [&](const std::string& bundle, const std::string& id, common::Dictionary entitlements) -> common::Result<void> {
        cs::SigningRequest r{id, std::move(entitlements), std::nullopt, std::nullopt};
        r.identity = authorities.signer(SigningAuthority::Developer, "Example Developer", {"Example Corp"});
        TRY(cs::signBundle(bundle, r, true));
        return {};
    };
    const auto applicationIdentifier = [](const std::string& id) { return common::Dictionary{{"application-identifier", Value("TEAM." + id)}}; };
    common::Dictionary extensionEntitlements = applicationIdentifier(identifier + ".extension");
    for (const auto& [k, v] : app.extensionEntitlements) extensionEntitlements.insert_or_assign(k, v);
    TRY(sign(made + "/PlugIns/Extension.appex", identifier + ".extension", std::move(extensionEntitlements)));
    if (app.secondPlugin) TRY(sign(made + "/PlugIns/Second.appex", identifier + ".second", applicationIdentifier(identifier + ".second")));
    if (app.secondExtension) TRY(sign(made + "/PlugIns/Twin.appex", identifier + ".extension", applicationIdentifier(identifier + ".extension")));
    // The app last: its seal covers the stub as signed.
    TRY(sign(made, app.signingIdentifier.value_or(identifier), app.entitlements));
    return made;
}

common::Result<std::string> makeSignedVpnPlugin(const std::string& hostFolder, const std::string& identifier,
                                                const std::string& version,
                                                platform::testkit::CodeSigningAuthorities& authorities,
                                                std::optional<common::Dictionary> entitlements) {
    std::error_code ec;
    std::filesystem::remove_all(hostFolder, ec);
    std::filesystem::create_directories(hostFolder, ec);
    if (ec) return common::fail(common::Error::posix(ec.value(), "making " + hostFolder));
    const common::Dictionary spec{{"Name", "Tunnel.vpnplugin"},
                                  {"Identifier", identifier},
                                  {"Executable", "Tunnel"},
                                  {"ExecutableSource", referenceRidarStub()},
                                  {"Info", Value(common::Dictionary{{"CFBundleName", "Tunnel"},
                                                                    {"CFBundleVersion", version},
                                                                    {"CFBundleShortVersionString", version + ".0"},
                                                                    {"MinimumOSVersion", "3.0"}})}};
    TRY_ASSIGN(std::string made, makeAppBundle(hostFolder, spec));
    if (!entitlements)
        entitlements = common::Dictionary{{"application-identifier", Value("TEAM." + identifier)},
                                          {"com.tamsor.networking.vpn.configuration", true}};
    cs::SigningRequest r{identifier, std::move(*entitlements), std::nullopt, std::nullopt};
    r.identity = authorities.signer(SigningAuthority::Developer, "Example Developer", {"Example Corp"});
    TRY(cs::signBundle(made, r, true));
    return made;
}

common::Result<void> zipRidarApp(const std::string& hostApp, const std::string& hostZip) {
    auto entries = platform::zipextract::testing::entriesOfFolder(hostApp);
    for (auto& e : entries) e.path = "Payload/Ridar.app/" + e.path;
    return common::fs::writeFileAtomically(hostZip, platform::zipextract::testing::buildZip(entries), 0644);
}

common::Result<void> zipPayload(const std::vector<std::string>& hostBundles, const std::string& hostZip) {
    std::vector<platform::zipextract::testing::ZipItem> entries;
    for (const std::string& bundle : hostBundles) {
        const std::string folder = std::filesystem::path(bundle).filename().string();
        for (auto& e : platform::zipextract::testing::entriesOfFolder(bundle)) {
            e.path = "Payload/" + folder + "/" + e.path;
            entries.push_back(std::move(e));
        }
    }
    return common::fs::writeFileAtomically(hostZip, platform::zipextract::testing::buildZip(entries), 0644);
}

}  // namespace codefixtures
