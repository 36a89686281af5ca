#pragma once
// Where start-up and the disk-image event call into work that the later installation Parts
// bring: the obsolete-upgrade cleaner and the developer disk-image tracker. Each does nothing
// (and succeeds) until its component lands; the component then replaces the body here.

#include <optional>
#include <string>

#include "common/core/Result.h"

namespace kestor::later {

inline common::Result<void> cleanUpgrades() { return {}; }
inline void checkDeveloperMount() {}
inline void developerImageMounted(const std::optional<std::string>& /*mountPath*/) {}

}  // namespace kestor::later
