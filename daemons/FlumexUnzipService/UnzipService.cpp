#include "daemons/FlumexUnzipService/UnzipService.h"

#include <sys/stat.h>

#include <memory>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "libs/kestorinstall/KXHelpers.h"
#include "common/prefs/Preferences.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Message.h"
#include "platform/zipextract/Extractor.h"

namespace flumexunzip {
namespace {

using common::Value;

const common::Log kLog{"com.tamsor.flumex", "unzip_service"};

Value errorValue(const common::Error& error) {
    return Value(common::Dictionary{{"Domain", Value(error.domain())}, {"Code", Value::int64(error.code())},
                                    {"Description", Value(error.description())}});
}

// Whether the client may write the folder: its owner, a writer by its mode, or root.
bool mayWrite(const platform::ipc::Peer& peer, const struct ::stat& folder) {
    if (peer.uid() == 0) return true;
    if (folder.st_uid == peer.uid()) return folder.st_mode & S_IWUSR;
    if (folder.st_gid == peer.gid()) return folder.st_mode & S_IWGRP;
    return folder.st_mode & S_IWOTH;
}

// One connection's unzipper; it and the connection share the connection's queue.
class FlumexUnzipper : public platform::zipextract::ExtractorDelegate, public std::enable_shared_from_this<FlumexUnzipper> {
public:
    explicit FlumexUnzipper(platform::ipc::Connection connection) : connection_(std::move(connection)) {}

    void handle(const platform::ipc::Message& message) {
        const std::string* method = message.body().stringAt("Method");
        auto reply = message.createReply();
        Value answer{common::Dictionary{}};
        if (!method) {
            answer.set("Error", errorValue(common::Error(common::PlatformError::Malformed, "no method")));
        } else if (*method == "setupUnzipperWithOutputPath") {
            setup(message, answer);
        } else if (*method == "supplyBytes") {
            supply(message, answer);
        } else if (*method == "suspendStream") {
            answer.set("Offset", Value::int64(0));
        } else if (*method == "finishStream" || *method == "terminateStream") {
            finish(*method == "finishStream", answer);
        } else if (*method == "setActiveDelegateMethods") {
            activeDelegateMethods_ = static_cast<unsigned>(message.body().int64At("Methods").value_or(0));
            return;
        } else {
            answer.set("Error", errorValue(common::Error(common::PlatformError::Unsupported, "unknown method " + *method)));
        }
        if (reply) {
            reply->body() = std::move(answer);
            std::move(*reply).send();
        }
    }

    void setExtractionProgress(double fraction) override {
        if (activeDelegateMethods_ & kDelegateProgress)
            connection_.send(Value(common::Dictionary{{"Delegate", Value("setExtractionProgress")}, {"Progress", Value(fraction)}}));
    }

private:
    void setup(const platform::ipc::Message& message, Value& answer) {
        const std::string* output = message.body().stringAt("OutputPath");
        const common::Dictionary* options = message.body().dictionaryAt("Options");
        if (extractor_ || !output) {
            answer.set("Error", errorValue(common::Error(common::PlatformError::Invalid, extractor_ ? "already set up" : "no output path")));
            return;
        }
        // No sandbox extension tells this service what the client may touch: the client's own
        // rights to the folder decide.
        struct ::stat folder {};
        if (::stat(common::fs::hostPath(*output).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || !mayWrite(message.peer(), folder)) {
            kLog.error("Client may not extract into %@", *output);
            answer.set("Error", errorValue(common::Error::posix(EACCES, "the client may not write " + *output)));
            return;
        }
        auto extractor = platform::zipextract::Extractor::create(*output, options ? *options : common::Dictionary{});
        if (!extractor) {
            answer.set("Error", errorValue(extractor.error()));
            return;
        }
        extractor_ = std::move(*extractor);
        extractor_->setDelegate(weak_from_this());
        output_ = *output;
        answer.set("Offset", Value::int64(0));
    }

    void supply(const platform::ipc::Message& message, Value& answer) {
        const common::Bytes* bytes = message.body().dataAt("Bytes");
        if (!extractor_ || !bytes) {
            answer.set("Error", errorValue(common::Error(common::PlatformError::Invalid, extractor_ ? "no bytes" : "not set up")));
            return;
        }
        platform::Semaphore taken;
        common::Result<bool> outcome = false;
        extractor_->supplyBytes(*bytes, [&](common::Result<bool> done) {
            outcome = std::move(done);
            taken.signal();
        });
        taken.wait();
        if (!outcome) answer.set("Error", errorValue(outcome.error()));
        answer.set("Finished", Value(outcome.value_or(false)));
    }

    void finish(bool complete, Value& answer) {
        if (!extractor_) {
            answer.set("Error", errorValue(common::Error(common::PlatformError::Invalid, "not set up")));
            return;
        }
        if (complete) {
            platform::Semaphore done;
            common::Result<void> finished;
            extractor_->finishStream([&](common::Result<void> outcome) {
                finished = std::move(outcome);
                done.signal();
            });
            done.wait();
            if (!finished) answer.set("Error", errorValue(finished.error()));
            else if (activeDelegateMethods_ & kDelegateComplete)
                connection_.send(Value(common::Dictionary{{"Delegate", Value("extractionCompleteAtArchivePath")}, {"Path", Value(output_)}}));
        }
        extractor_.reset();
    }

    platform::ipc::Connection connection_;
    std::unique_ptr<platform::zipextract::Extractor> extractor_;
    std::string output_;
    unsigned activeDelegateMethods_ = 0;
};

}  // namespace

UnzipService& UnzipService::shared() {
    static UnzipService* service = new UnzipService();
    return *service;
}

bool UnzipService::start() {
    if (auto prefs = common::prefs::Preferences::forDomain("com.tamsor.FlumexUnzipService"); prefs) {
        if (auto debug = prefs->copyValue("EnableDebugLogging"); debug && debug->asBool().value_or(false)) kLog.info("Debug logging is enabled");
    }
    kLog.info("Streaming unzip service built at %s %s started", __DATE__, __TIME__);
    static platform::ipc::Listener listener;
    auto taken = platform::ipc::takeListener(kServiceName);
    if (!taken) return false;
    listener = std::move(*taken);
    listener.setConnectionHandler(platform::Queue::serial("com.tamsor.flumex.unzip.listener"), [](platform::ipc::Connection connection) {
        const auto peer = connection.peer();
        kLog.info("Got connection from process %@", kestor::KXCopyProcessNameForPid(peer ? peer->pid() : 0));
        auto unzipper = std::make_shared<FlumexUnzipper>(connection);
        connection.setTargetQueue(platform::Queue::serial("com.tamsor.flumex.unzipper"));
        connection.setEventHandler([unzipper](common::Result<platform::ipc::Message> message) {
            if (!message) return;
            platform::ScopedBlockingWait blocking;  // extraction completions are awaited
            unzipper->handle(*message);
        });
        connection.activate();
    });
    listener.activate();
    return true;
}

}  // namespace flumexunzip
