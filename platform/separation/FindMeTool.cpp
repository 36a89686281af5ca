#include "platform/separation/FindMeTool.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "platform/dispatch/Source.h"
#include "platform/separation/PlinkettFramework.h"

extern char** environ;

namespace platform::separation {

void runFindMeTool(Queue queue, common::OnceCallback<void(common::Result<int>)> completion) {
    std::string program = common::fs::hostPath(kFindMeToolPath).string();
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0) {
        queue.async([completion = std::move(completion), rc]() mutable {
            std::move(completion)(common::fail(common::Error::posix(rc, "cannot start the find-me tool")));
        });
        return;
    }
    // The handler holds its own source until the child's exit has been handled; cancel() ends that.
    Source source = Source::processExit(pid, queue);
    auto pending = std::make_shared<common::OnceCallback<void(common::Result<int>)>>(std::move(completion));
    source.setEventHandler([source, pending, pid] {
        int status = 0;
        pid_t reaped;
        do reaped = ::waitpid(pid, &status, 0);
        while (reaped < 0 && errno == EINTR);
        const int reapError = errno;
        source.cancel();
        auto done = std::move(*pending);
        if (!done) return;
        if (reaped == pid)
            std::move(done)(status);
        else
            std::move(done)(common::fail(common::Error::posix(reapError, "cannot reap the find-me tool")));
    });
    source.activate();
}

}  // namespace platform::separation
