#pragma once
// The streaming zip extractor: an archive's bytes are supplied in order, as they arrive, and
// its entries appear in a directory while they do. libarchive's streaming zip reader runs in a
// worker thread of the extractor, fed from the supplied chunks.
//
//   auto extractor = Extractor::create("/var/mobile/Staging/app_x1y2z3", options);
//   (*extractor)->supplyBytes(chunk, [](common::Result<bool> complete) { ... });
//   ... once a supply answered true:
//   (*extractor)->finishStream([](common::Result<void> done) { ... });
//
// A supply is answered with whether the archive's end has been consumed: once its bytes have
// been taken in (extracted, or held for the next entry), or, when they cannot hold the end and
// little waits before them, at once (on the caller's thread), so the next bytes come while
// these are extracted. A failure answers the supply being extracted, or the next one when that
// was answered ahead, and every later one; nothing more is written then. Other answers,
// finishStream's included, come on the worker thread; progress goes to the delegate there too. The archive
// comes from outside: entries are created beneath the directory only (see EntryWriter.h), hard
// links, devices and set-id bits are refused, and the options' limits stop an archive that
// would extract to too much.

#include <memory>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/zipextract/ExtractorOptions.h"

namespace platform::zipextract {

// What takes an archive's bytes as they arrive: a supply is answered with whether the
// archive's end has been consumed; once one said so, finishStream waits for the work to end.
// The extractor is one; so is whatever hands its bytes to one (an install promise).
class StreamConsumer {
public:
    virtual ~StreamConsumer() = default;
    virtual void supplyBytes(common::Bytes bytes, common::Completion<bool> completion) = 0;
    virtual void finishStream(common::Completion<void> completion) = 0;
};

class ExtractorDelegate {
public:
    virtual ~ExtractorDelegate() = default;
    // The share of the expected extracted size written so far, 0.0 to 1.0; 1.0 at the end.
    virtual void setExtractionProgress(double fraction) = 0;
};

class Extractor final : public StreamConsumer {
public:
    // Extracts into the existing directory at the device path.
    static common::Result<std::unique_ptr<Extractor>> create(const std::string& devicePath,
                                                             const common::Dictionary& options);
    // Stops the worker; unanswered supplies are answered Cancelled.
    ~Extractor() override;
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Held weakly; called on the worker thread.
    void setDelegate(std::weak_ptr<ExtractorDelegate> delegate);
    void supplyBytes(common::Bytes bytes, common::Completion<bool> completion) override;
    // After the end was consumed: waits for the worker to be done. Before it, a failure.
    void finishStream(common::Completion<void> completion) override;

    struct Worker;

private:
    explicit Extractor(std::unique_ptr<Worker> worker);
    std::unique_ptr<Worker> worker_;
};

}  // namespace platform::zipextract
