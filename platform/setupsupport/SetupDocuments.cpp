#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "platform/setupsupport/SetupSupport.h"

namespace platform::setupsupport {

namespace {

// The document of `kind` for the first of `languages` that has one (a language matches a file
// named after it, else after its base language), else the English one. Languages are only
// compared with the names the folder lists, never joined into a path.
std::optional<std::filesystem::path> documentFor(std::string_view kind, const std::vector<std::string>& languages) {
    const auto folder = common::fs::hostPath(std::string(kSetupDocumentsDirectory) + "/" + std::string(kind));
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec)) files.push_back(entry.path());
    auto named = [&](std::string_view language) -> std::optional<std::filesystem::path> {
        for (const auto& file : files)
            if (file.stem() == language) return file;
        return std::nullopt;
    };
    std::vector<std::string> wanted = languages;
    wanted.emplace_back("en");
    for (const std::string& language : wanted) {
        if (auto exact = named(language)) return exact;
        if (auto cut = language.find_first_of("-_"); cut != std::string::npos)
            if (auto base = named(language.substr(0, cut))) return base;
    }
    return std::nullopt;
}

std::string textOf(const std::optional<std::filesystem::path>& file) {
    if (!file) return {};
    auto bytes = common::fs::readFile(*file);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

std::optional<std::string> PSTikloLicensePath(const std::vector<std::string>& languages) {
    auto file = documentFor("License", languages);
    if (!file) return std::nullopt;
    return common::fs::devicePathOf(*file);
}

std::string PSTikloSignalAbsorptionRateHTML(const std::vector<std::string>& languages, bool addURL) {
    std::string html = textOf(documentFor("SAR", languages));
    if (addURL) html += textOf(documentFor("SARAddress", languages));
    return html;
}

std::string PSTikloBuiltinAppsNoticeHTML(const std::vector<std::string>& languages) {
    return textOf(documentFor("BuiltinApps", languages));
}

}  // namespace platform::setupsupport
