/*
 * Runs one copy or unzip on the global queue and reports its outcome on the caller's queue. A
 * shared CopyJob carries the paths, limits, completion and, for an unzip, the extractor; the
 * queued closures hold the job, so it outlives start(). The input is read whole into memory first,
 * then either written into the output folder or handed to the extractor, and each path through the
 * code ends in CopyJob::finish.
 */
#include "platform/messagingclient/FileCopier.h"

#include <fcntl.h>

#include <memory>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "platform/zipextract/Extractor.h"
#include "platform/zipextract/ExtractorOptions.h"

namespace platform::messagingclient {

namespace zip = platform::zipextract;

namespace {

struct CopyJob {
    std::string input, output, identifier;
    FileCopierOperation operation;
    FileCopierLimits limits;
    Queue queue;
    IMFileCopier::Completion completion;
    // Null for a copy, and for an unzip until the extractor is created. finish() moves it out, so
    // the job no longer owns an extractor whose callbacks hold the job.
    std::unique_ptr<zip::Extractor> extractor;

    // Called on the extractor's own worker thread at the end: the extractor (which joins that
    // thread) is let go on the completion's queue instead.
    void finish(std::optional<common::Error> error) {
        if (!completion) return;
        // The identifier is copied while the completion, the error and the extractor are moved, so
        // the extractor lives exactly as long as this closure.
        queue.async([completion = std::move(completion), identifier = identifier, error = std::move(error),
                     finished = std::shared_ptr<zip::Extractor>(std::move(extractor))]() mutable {
            std::move(completion)(identifier, std::move(error));
        });
    }
};

common::Error copierError(std::string description) {
    return common::Error(std::string(common::kPosixErrorDomain), common::device_errno::kInvalid, std::move(description));
}

void unzip(const std::shared_ptr<CopyJob>& job, common::Bytes archive) {
    const common::Dictionary options{{std::string(zip::kOptionsDenySymlinks), common::Value(true)},
                                     {std::string(zip::kOptionsExtractedSizeLimit), common::Value::uint64(job->limits.extractedBytes)},
                                     {std::string(zip::kOptionsEntryCountLimit), common::Value::uint64(job->limits.entries)}};
    auto extractor = zip::Extractor::create(job->output, options);
    if (!extractor) return job->finish(extractor.error());
    // Stored before any bytes are supplied, because the callbacks reach the extractor through the
    // job.
    job->extractor = std::move(*extractor);
    job->extractor->supplyBytes(std::move(archive), [job](common::Result<bool> complete) {
        if (!complete) return job->finish(complete.error());
        // The whole archive goes in with one call, so "not complete" without an error means no
        // later bytes can finish it.
        if (!*complete) return job->finish(copierError("the archive ends before its end"));
        job->extractor->finishStream([job](common::Result<void> done) {
            job->finish(done ? std::nullopt : std::optional<common::Error>(done.error()));
        });
    });
}

}  // namespace

void IMFileCopier::start(std::string inputDevicePath, std::string outputDevicePath, std::string identifier, FileCopierOperation operation,
                         Completion completion, Queue queue, FileCopierLimits limits) {
    auto job = std::make_shared<CopyJob>(CopyJob{std::move(inputDevicePath), std::move(outputDevicePath), std::move(identifier), operation,
                                                 limits, std::move(queue), std::move(completion), nullptr});
    Queue::global().async([job] {
        // The cap applies to the input for both operations; by default it is 256 << 20, or
        // 268435456 bytes.
        auto input = common::fs::readFile(common::fs::hostPath(job->input), job->limits.inputBytes);
        if (!input) return job->finish(input.error());
        if (job->operation == FileCopierOperation::Unzip) return unzip(job, std::move(*input));
        auto folder = common::fs::Directory::open(common::fs::hostPath(job->output));
        if (!folder) return job->finish(folder.error());
        // "/a/b/model.bin" gives "model.bin". Without a slash, rfind returns npos, adding 1 wraps
        // it to 0, and the whole string is the name.
        std::string name = job->input.substr(job->input.rfind('/') + 1);
        auto written = folder->writeFileAtomically(name, *input, 0644);
        job->finish(written ? std::nullopt : std::optional<common::Error>(written.error()));
    });
}

}  // namespace platform::messagingclient
