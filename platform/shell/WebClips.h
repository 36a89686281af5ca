#pragma once
// Web clips: pages placed on the home screen like apps. A clip lives on disk as
// "<kWebClipsDirectory>/<identifier>.webclip" (its "Info.plist" and, when it has one, its
// "icon.png"); the home screen shows the clips listed in kHomeScreenWebClipsFile, in order.
// Identifiers come from profiles and other outside input: one that is no single file name is
// refused, so a clip never reaches outside its folder.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::shell {

inline constexpr const char* kWebClipsDirectory = "/private/var/mobile/Library/WebClips";
inline constexpr const char* kHomeScreenWebClipsFile = "/private/var/mobile/Library/WebClips/HomeScreen.plist";

class WebClip {
public:
    static WebClip webClipWithIdentifier(std::string identifier);
    // The clips on disk, in the order of their identifiers; a clip whose files do not read is
    // left out.
    static std::vector<WebClip> webClips();

    const std::string& identifier() const { return identifier_; }
    const std::string& pageURL() const { return pageURL_; }
    void setPageURL(std::string url) { pageURL_ = std::move(url); }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    bool fullScreen() const { return fullScreen_; }
    void setFullScreen(bool fullScreen) { fullScreen_ = fullScreen; }
    bool removalDisallowed() const { return removalDisallowed_; }
    void setRemovalDisallowed(bool disallowed) { removalDisallowed_ = disallowed; }
    const std::optional<common::Bytes>& iconData() const { return iconData_; }
    bool iconIsPrecomposed() const { return iconIsPrecomposed_; }
    void setIconImage(common::Bytes png, bool precomposed);

    // Writes the clip's folder (replacing one of the same identifier).
    common::Result<void> createOnDisk() const;
    // Deletes the clip's folder; a clip that is not there is no error.
    common::Result<void> removeFromDisk() const;

private:
    explicit WebClip(std::string identifier) : identifier_(std::move(identifier)) {}

    std::string identifier_, pageURL_, title_;
    bool fullScreen_ = false, removalDisallowed_ = false, iconIsPrecomposed_ = false;
    std::optional<common::Bytes> iconData_;
};

// The home screen's clips: adding one already shown, or removing one not shown, changes nothing.
common::Result<void> addWebClipToHomeScreen(const std::string& identifier);
common::Result<void> removeWebClipFromHomeScreen(const std::string& identifier);
std::vector<std::string> homeScreenWebClips();

}  // namespace platform::shell
