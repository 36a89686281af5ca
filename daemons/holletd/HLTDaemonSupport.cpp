#include "daemons/holletd/HLTDaemonSupport.h"


#include <memory>

#include "common/core/Exception.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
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
    platform::telemetry::crashForUncaughtException(name, reason);
}

common::Error HLTExceptionError(const char* function, const std::exception& e) {
    auto error = errorWithLocation(function, __LINE__, codeOf(ResultCode::Exception), nullptr, true,
                                   "Got exception: %@ : %@", e.what(), common::callStackDescriptionOf(e));
    if (HLTGlobalConfiguration::sharedInstance().isInternalImage()) HLTReportUncaughtException("std::exception", e.what());
    return error;
}

}  // namespace hollet
