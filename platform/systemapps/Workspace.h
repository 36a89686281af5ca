#pragma once
// Opening a URL in the app that handles it. On this device the request is recorded, one URL a
// line (a tab and "unlock-device" after it when the device is to be unlocked first), in
// "<shared platform state>/systemapps/opened-urls.txt" (every user's processes add to it), where
// the handling side (and tests) read it.
// Thread-safe (appends are whole lines).

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"

namespace platform::systemapps {

struct OpenOptions {
    // The device is unlocked (the wearer asked for the passcode) before the URL opens.
    bool unlockDevice = false;
};
struct OpenedURL {
    std::string url;
    bool unlockDevice = false;
    bool operator==(const OpenedURL&) const = default;
};

common::Result<void> openURL(std::string_view url, OpenOptions options = {});
std::vector<std::string> openedURLs();
// The requests with their options.
std::vector<OpenedURL> openedURLRequests();

}  // namespace platform::systemapps
