#include "daemons/quarrishd/Shared/QFYShapeChecks.h"

namespace quarrishd {

bool QFYDictionaryContainsOnlyClasses(const common::Value* dictionary, std::optional<kestor::KXClass> keyClass,
                                      std::optional<kestor::KXClass> valueClass) {
    if (!dictionary || !dictionary->isDictionary()) return false;
    for (const auto& [key, value] : *dictionary->dictionary()) {
        if (keyClass && !kestor::KXIsKindOfClass(common::Value(key), *keyClass)) return false;
        if (valueClass && !kestor::KXIsKindOfClass(value, *valueClass)) return false;
    }
    return true;
}

}  // namespace quarrishd
