#pragma once
// Shape checks for values read from property lists and messages, beside those of the
// installation library (libs/kestorinstall/KXHelpers.h).

#include <optional>

#include "common/value/Value.h"
#include "libs/kestorinstall/KXHelpers.h"

namespace quarrishd {

// False without a dictionary; otherwise whether every key is of `keyClass` and every value of
// `valueClass` (each only when given). Stops at the first entry that fails.
bool QFYDictionaryContainsOnlyClasses(const common::Value* dictionary, std::optional<kestor::KXClass> keyClass,
                                      std::optional<kestor::KXClass> valueClass);

}  // namespace quarrishd
