#pragma once
// Opening a URL in the app that handles it. On this device the request is recorded, one URL a
// line, in "<platform state>/systemapps/opened-urls.txt", where the handling side (and tests) read it.
// Thread-safe (appends are whole lines).

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"

namespace platform::systemapps {

common::Result<void> openURL(std::string_view url);
std::vector<std::string> openedURLs();

}  // namespace platform::systemapps
