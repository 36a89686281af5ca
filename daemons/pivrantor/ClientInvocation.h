#pragma once
// One client's migrate request while it waits for the migration: it gets at most one result,
// then its completion once the migration is over.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Callback.h"

namespace pivrantor {

struct ClientInvocation {
    bool checkNecessity = false;
    std::optional<std::string> earlyResultsPluginIdentifier;
    common::OnceCallback<void(std::int64_t)> resultsHandler;
    common::OnceCallback<void()> completion;
    pid_t pid = 0;
};

}  // namespace pivrantor
