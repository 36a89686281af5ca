#pragma once
// File-system event streams over inotify: a stream watches a list of paths, including paths
// that do not exist yet (it watches their nearest existing ancestors, so creating, renaming
// into place or deleting any component is seen), and reports on its queue, coalesced by the
// latency, which of its paths saw changes. Create, use and destroy a stream on its queue; no
// handler runs after the destructor returns.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"

namespace platform::fsevents {

class FileEventStream {
public:
    // The watched host paths that changed during one latency window.
    using Handler = common::RepeatingCallback<void(std::vector<std::filesystem::path>)>;

    static common::Result<std::unique_ptr<FileEventStream>> create(std::vector<std::filesystem::path> hostPaths, Duration latency,
                                                                   Queue queue, Handler handler);
    ~FileEventStream();
    FileEventStream(const FileEventStream&) = delete;
    FileEventStream& operator=(const FileEventStream&) = delete;

    struct State;

private:
    explicit FileEventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform::fsevents
