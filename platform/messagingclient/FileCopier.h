#pragma once
// The messaging client framework's file copier: one operation on one input file, ending in one
// completion on the queue given. Unzip extracts a zip archive from outside into the output
// folder only: absolute or ".." entries, links of any kind, devices and set-id bits are
// refused, and so is an archive over the size or entry caps; what a refused archive had
// already written stays in the output folder, which the caller made for it.

#include <cstdint>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "platform/dispatch/Queue.h"

namespace platform::messagingclient {

enum class FileCopierOperation : std::int64_t { Copy = 0, Unzip = 1 };

struct FileCopierLimits {
    std::uint64_t inputBytes = std::uint64_t(256) << 20;
    std::uint64_t extractedBytes = std::uint64_t(1) << 30;
    std::uint64_t entries = 20000;
};

class IMFileCopier {
public:
    using Completion = common::OnceCallback<void(const std::string& identifier, std::optional<common::Error> error)>;
    // Starts at once and returns; `completion` runs exactly once on `queue`.
    static void start(std::string inputDevicePath, std::string outputDevicePath, std::string identifier, FileCopierOperation operation,
                      Completion completion, Queue queue, FileCopierLimits limits = {});
};

}  // namespace platform::messagingclient
