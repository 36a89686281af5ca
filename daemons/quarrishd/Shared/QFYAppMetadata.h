#pragma once
// What the installation service recorded of an installed wrist app.

#include <optional>
#include <string>

#include "common/value/Value.h"

namespace quarrishd {

// The executable hash recorded at install; none (after an error line when the service has no
// metadata for the app).
std::optional<common::Bytes> QFYWristelAppExecutableHash(const std::string& bundleIdentifier);

}  // namespace quarrishd
