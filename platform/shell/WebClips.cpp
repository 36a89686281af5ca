#include "platform/shell/WebClips.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/plist/PropertyList.h"

namespace platform::shell {

namespace {

constexpr std::string_view kClipExtension = ".webclip";

common::Result<common::fs::Directory> clipsFolder() {
    return common::fs::Directory::open(common::fs::hostPath(kWebClipsDirectory), common::fs::Directory::Create::Yes);
}

common::Result<std::string> folderName(const std::string& identifier) {
    if (!common::fs::isSinglePathComponent(identifier + std::string(kClipExtension)) || identifier.empty() || identifier.front() == '.')
        return common::fail(common::PlatformError::Invalid, "not a web clip identifier: " + identifier);
    return identifier + std::string(kClipExtension);
}

common::Array shownClips(const common::fs::Directory& folder) {
    auto bytes = folder.readFile("HomeScreen.plist");
    if (!bytes) return {};
    auto value = common::plist::read(*bytes);
    return value && value->array() ? *value->array() : common::Array{};
}

common::Result<void> writeShown(const common::fs::Directory& folder, const common::Array& shown) {
    TRY_ASSIGN(const common::Bytes bytes, common::plist::writeBinary(common::Value(shown)));
    return folder.writeFileAtomically("HomeScreen.plist", bytes, 0644);
}

}  // namespace

WebClip WebClip::webClipWithIdentifier(std::string identifier) { return WebClip(std::move(identifier)); }

void WebClip::setIconImage(common::Bytes png, bool precomposed) {
    iconData_ = std::move(png);
    iconIsPrecomposed_ = precomposed;
}

common::Result<void> WebClip::createOnDisk() const {
    TRY_ASSIGN(const std::string name, folderName(identifier_));
    TRY_ASSIGN(const common::fs::Directory folder, clipsFolder());
    TRY_ASSIGN(const common::fs::Directory clip, folder.subdirectory(name, common::fs::Directory::Create::Yes));
    common::Dictionary info{{"URL", pageURL_}, {"Title", title_}, {"FullScreen", fullScreen_},
                            {"RemovalDisallowed", removalDisallowed_}, {"IconIsPrecomposed", iconIsPrecomposed_}};
    TRY_ASSIGN(const common::Bytes bytes, common::plist::writeBinary(common::Value(std::move(info))));
    TRY(clip.writeFileAtomically("Info.plist", bytes, 0644));
    if (iconData_) return clip.writeFileAtomically("icon.png", *iconData_, 0644);
    if (clip.exists("icon.png")) return clip.remove("icon.png");
    return {};
}

common::Result<void> WebClip::removeFromDisk() const {
    TRY_ASSIGN(const std::string name, folderName(identifier_));
    TRY_ASSIGN(const common::fs::Directory folder, clipsFolder());
    return folder.remove(name);
}

std::vector<WebClip> WebClip::webClips() {
    std::vector<WebClip> clips;
    auto folder = clipsFolder();
    if (!folder) return clips;
    auto names = folder->list("");
    if (!names) return clips;
    std::vector<std::string> sorted(names->begin(), names->end());
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted) {
        if (!name.ends_with(kClipExtension)) continue;
        auto bytes = folder->readFile(name + "/Info.plist");
        auto info = bytes ? common::plist::read(*bytes) : common::Result<common::Value>(common::Unexpected(bytes.error()));
        if (!info || !info->dictionary()) continue;
        WebClip clip(name.substr(0, name.size() - kClipExtension.size()));
        if (const std::string* url = info->stringAt("URL")) clip.pageURL_ = *url;
        if (const std::string* title = info->stringAt("Title")) clip.title_ = *title;
        auto flag = [&](const char* key) {
            const common::Value* v = info->find(key);
            return v && v->asBool() == true;
        };
        clip.fullScreen_ = flag("FullScreen");
        clip.removalDisallowed_ = flag("RemovalDisallowed");
        clip.iconIsPrecomposed_ = flag("IconIsPrecomposed");
        if (auto icon = folder->readFile(name + "/icon.png")) clip.iconData_ = std::move(*icon);
        clips.push_back(std::move(clip));
    }
    return clips;
}

common::Result<void> addWebClipToHomeScreen(const std::string& identifier) {
    TRY(folderName(identifier));
    TRY_ASSIGN(const common::fs::Directory folder, clipsFolder());
    common::Array shown = shownClips(folder);
    if (std::find(shown.begin(), shown.end(), common::Value(identifier)) != shown.end()) return {};
    shown.emplace_back(identifier);
    return writeShown(folder, shown);
}

common::Result<void> removeWebClipFromHomeScreen(const std::string& identifier) {
    TRY_ASSIGN(const common::fs::Directory folder, clipsFolder());
    common::Array shown = shownClips(folder);
    const auto before = shown.size();
    std::erase(shown, common::Value(identifier));
    if (shown.size() == before) return {};
    return writeShown(folder, shown);
}

std::vector<std::string> homeScreenWebClips() {
    std::vector<std::string> ids;
    auto folder = clipsFolder();
    if (!folder) return ids;
    for (const common::Value& v : shownClips(*folder))
        if (const std::string* id = v.string()) ids.push_back(*id);
    return ids;
}

}  // namespace platform::shell
