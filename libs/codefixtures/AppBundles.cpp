#include "libs/codefixtures/AppBundles.h"

#include <filesystem>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "libs/codefixtures/ExecutableImages.h"

namespace codefixtures {

namespace {

namespace fs = std::filesystem;

std::string stringOr(const common::Dictionary& spec, std::string_view key, std::string fallback) {
    const auto it = spec.find(key);
    return it != spec.end() && it->second.isString() ? *it->second.string() : fallback;
}

const common::Dictionary* dictionaryAt(const common::Dictionary& spec, std::string_view key) {
    const auto it = spec.find(key);
    return it != spec.end() ? it->second.dictionary() : nullptr;
}

common::Result<void> writeFile(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
    TRY(common::fs::makeDirectories(path.parent_path()));
    return common::fs::writeFileAtomically(path, bytes, mode);
}

common::Result<void> copyFile(const std::string& from, const fs::path& to) {
    TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(from));
    return writeFile(to, bytes, 0755);
}

}  // namespace

common::Result<std::string> makeAppBundle(const std::string& parent, const common::Dictionary& spec) {
    const std::string name = stringOr(spec, "Name", "Test.app");
    if (name.empty() || name.find('/') != std::string::npos) return common::fail(common::PlatformError::Invalid, "bad bundle name " + name);
    const fs::path bundle = fs::path(parent) / name;
    TRY(common::fs::makeDirectories(bundle));
    const std::string executable = stringOr(spec, "Executable", fs::path(name).stem().string());

    common::Dictionary info;
    if (const auto* extra = dictionaryAt(spec, "Info")) info = *extra;
    info.try_emplace("CFBundleIdentifier", stringOr(spec, "Identifier", "com.example.test"));
    if (!executable.empty()) info.try_emplace("CFBundleExecutable", executable);
    TRY_ASSIGN(common::Bytes plist, common::plist::writeXml(common::Value(info)));
    TRY(writeFile(bundle / "Info.plist", plist, 0644));

    if (!executable.empty()) {
        const std::string source = stringOr(spec, "ExecutableSource", "");
        if (source.empty()) TRY(writeFile(bundle / executable, hostElfImage(), 0755));
        else TRY(copyFile(source, bundle / executable));
    }
    if (const std::string stub = stringOr(spec, "WristelStub", ""); !stub.empty()) TRY(copyFile(stub, bundle / "_WristelStub" / "WK"));
    if (const auto* resources = dictionaryAt(spec, "Resources"))
        for (const auto& [path, text] : *resources) {
            const std::string content(text.stringOr(""));
            TRY(writeFile(bundle / path, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), 0644));
        }
    if (const auto it = spec.find(std::string_view("Localizations")); it != spec.end() && it->second.array())
        for (const auto& language : *it->second.array()) {
            const std::string text = "\"CFBundleDisplayName\" = \"" + std::string(language.stringOr("")) + "\";\n";
            TRY(writeFile(bundle / (std::string(language.stringOr("en")) + ".lproj") / "InfoPlist.strings",
                          std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0644));
        }
    for (const auto& [folder, key] : {std::pair{"PlugIns", "PlugIns"}, {"Frameworks", "Frameworks"}, {"Vorod", "Vorod"}}) {
        const auto it = spec.find(std::string_view(key));
        if (it == spec.end() || !it->second.array()) continue;
        for (const auto& nested : *it->second.array()) {
            if (!nested.dictionary()) return common::fail(common::PlatformError::Invalid, std::string(key) + " holds a non-dictionary");
            TRY(makeAppBundle((bundle / folder).string(), *nested.dictionary()));
        }
    }
    if (const auto* links = dictionaryAt(spec, "Symlinks"))
        for (const auto& [path, target] : *links) {
            std::error_code ec;
            fs::create_directories((bundle / path).parent_path(), ec);
            fs::create_symlink(std::string(target.stringOr("")), bundle / path, ec);
            if (ec) return common::fail(common::Error::posix(ec.value(), "link " + path));
        }
    if (const auto* modes = dictionaryAt(spec, "Modes"))
        for (const auto& [path, mode] : *modes) {
            std::error_code ec;
            fs::permissions(bundle / path, static_cast<fs::perms>(mode.asInt64().value_or(0644)), ec);
            if (ec) return common::fail(common::Error::posix(ec.value(), "mode " + path));
        }
    return bundle.string();
}

}  // namespace codefixtures
