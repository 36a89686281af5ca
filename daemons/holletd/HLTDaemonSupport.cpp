#include "daemons/holletd/HLTDaemonSupport.h"

#include <pthread.h>

#include <cstdlib>
#include <memory>

#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "platform/dispatch/Once.h"
#include "platform/ipc/Transaction.h"
#include "platform/telemetry/CrashAnnotation.h"

namespace hollet {

void HLTEnumerateContainerClasses(const std::function<void(std::uint64_t)>& work) {
    for (std::uint64_t c : {2, 4, 6, 7, 9, 10, 11}) work(c);
}

void HLTDispatchAsyncWithTransaction(const platform::Queue& queue, platform::Queue::Block work) {
    platform::ipc::beginTransaction();
    queue.async([work = std::move(work)]() mutable {
        std::move(work)();
        platform::ipc::endTransaction();
    });
}

void HLTReportUncaughtException(const std::string& name, const std::string& reason) {
    std::string text = "** INTERNAL ERROR: Uncaught Exception **\nException: ";
    char thread[64] = {};
    if (::pthread_getname_np(::pthread_self(), thread, sizeof thread) == 0 && thread[0]) text += "<" + std::string(thread) + "> ";
    if (!name.empty()) text += name + ": ";
    text += reason;
    text += "\nStack:\n";
    // A second reporter waits here while the first ends the process.
    static platform::Once once;
    once.call([&] {
        (void)platform::telemetry::setCrashAnnotation(text);
        std::abort();
    });
    std::abort();
}

common::Error HLTExceptionError(const char* function, const std::exception& e) {
    auto error = errorWithLocation(function, __LINE__, codeOf(ResultCode::Exception), nullptr, true,
                                   "Got exception: %@ : %@", e.what(), "()");
    if (HLTGlobalConfiguration::sharedInstance().isInternalImage()) HLTReportUncaughtException("std::exception", e.what());
    return error;
}

}  // namespace hollet
