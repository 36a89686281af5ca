#include "daemons/flumex_conduit/ArchiveConduit.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/Protection.h"
#include "common/log/Log.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/appregistry/InstallOptions.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Transaction.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/shell/HomeScreenServices.h"
#include "platform/zipextract/Extractor.h"

namespace flumex {
namespace {

using common::Value;

const common::Log kLog{"com.tamsor.flumex", "conduit"};
constexpr std::size_t kBufferSize = 1 << 20;

bool isNoSpace(const common::Error& error) { return error.is(common::kPosixErrorDomain, common::deviceErrno(ENOSPC)); }

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(hostlink::brockel_connection* connection, Value checkin) : connection_(connection), checkin_(std::move(checkin)) {}

    // Takes the setup message (the status `rc` of its receive) and starts the stream, or fails
    // the session.
    void setup(int rc, const Value& message) {
        if (rc != 0 || !message.isDictionary()) {
            if (rc != 0) kLog.error("brockel_receive_message returned error %x", rc);
            kLog.error("Failed to receive initial message from client %@", clientName());
            return fail("NoInitialMessage");
        }
        const Value* subdir = message.find("MediaSubdir");
        if (!subdir) {
            kLog.error("Failed to get destination directory from client message");
            return fail("MalformedSetupMessage");
        }
        if (!subdir->string()) {
            kLog.error("Destination directory in client message was not a string");
            return fail("MalformedSetupMessage");
        }
        auto destination = destinationBelowMedia(*subdir->string());
        if (!destination) {
            kLog.error("Dest path specified resolved to unpermitted path: %@", *subdir->string());
            return fail("InvalidPath");
        }
        destination_ = *destination;
        // Hosts send these flags as numbers (1 or 0) as often as booleans.
        if (message.flagAt("InstallTransferredDirectory").value_or(false)) installPath_ = destination_;
        userInitiated_ = message.flagAt("UserInitiatedTransfer").value_or(false);
        if (const Value* icons = message.find("HomletIconLayoutData")) {
            if (icons->data())
                iconLayout_ = *icons->data();
            else
                kLog.error("Homlet icon layout value was not data; ignoring");
        }
        if (const Value* options = message.find("InstallOptionsDictionary"); options && options->isDictionary()) {
            installOptions_ = *options;
            if (options->flagAt("IsUserInitiated").value_or(false)) userInitiated_ = true;
        }
        if (const Value* length = message.find("PassThroughFileWithLength")) {
            auto count = length->asInt64();
            if (!count || *count < 0) return fail("MalformedSetupMessage");
            remaining_ = *count;
        }

        auto media = common::fs::Directory::open(common::fs::hostPath(kMediaFolder));
        if (!media) return fail("SetupFailed");
        media_ = std::move(*media);
        relative_ = destination_.substr(kMediaFolder.size() + 1);
        (void)media_.remove(relative_);
        if (media_.exists(relative_)) {
            kLog.error("Item exists at destination path %@", destination_);
            return fail("DestinationExists");
        }
        if (remaining_) {
            if (!openPassThrough()) return;
        } else if (auto made = makeExtractor(); !made) {
            return;
        }
        if (hostlink::brockel_get_socket(connection_) < 0) {
            kLog.error("Failed to get socket for connection from client %@", clientName());
            return fail("NoSocket");
        }
        stream();
    }

private:
    std::string clientName() const {
        const std::string* name = checkin_.stringAt(hostlink::kBrockelCheckinClientNameKey);
        return name ? *name : "";
    }

    common::Result<void> openPassThrough() {
        const std::string parent = std::filesystem::path(relative_).parent_path().string();
        if (!parent.empty())
            if (auto made = media_.makeDirectories(parent, 0755); !made) {
                kLog.error("Failed to make parent directory of %@ at %@: %@", destination_, parent, made.error());
                fail(isNoSpace(made.error()) ? "NoSpace" : "SetupFailed");
                return common::fail(made.error());
            }
        auto file = media_.openFile(relative_, O_CREAT | O_EXCL | O_RDWR | O_TRUNC | O_CLOEXEC, 0644);
        if (!file) {
            kLog.error("Failed to open pass through file at %@ : %@", destination_, file.error());
            fail("SetupFailed");
            return common::fail(file.error());
        }
        (void)common::fs::setProtectionClass(file->borrow(), common::fs::ProtectionClass::None);
        passThrough_ = std::move(*file);
        return {};
    }

    common::Result<void> makeExtractor() {
        const bool existed = media_.isDirectory(relative_);
        if (auto made = media_.makeDirectories(relative_, 0755); !made) {
            kLog.error("Failed to create dest path %@ : %@", destination_, made.error());
            fail(isNoSpace(made.error()) ? "NoSpace" : "InvalidPath");
            return common::fail(made.error());
        }
        if (!existed) {
            auto folder = media_.subdirectory(relative_);
            if (!folder || !common::fs::setProtectionClass(folder->fd(), common::fs::ProtectionClass::None)) {
                kLog.error("Failed to set protection class");
                fail("SetupFailed");
                return common::fail(common::PlatformError::Invalid, "protection class");
            }
        }
        auto extractor = platform::zipextract::Extractor::create(
            destination_, common::Dictionary{{std::string(platform::zipextract::kOptionsDenyInvalidSymlinks), Value(true)}});
        if (!extractor) {
            kLog.error("Failed to set up extractor");
            fail("SetupFailed");
            return common::fail(extractor.error());
        }
        extractor_ = std::move(*extractor);
        return {};
    }

    void stream() {
        platform::ipc::beginTransaction();
        started_ = std::chrono::steady_clock::now();
        buffer_.resize(kBufferSize);
        if (userInitiated_) kLog.info("Receiving transfer as QOS_CLASS_USER_INITIATED");
        queue_ = platform::Queue::serial("com.tamsor.flumex.stream",
                                         userInitiated_ ? platform::QualityOfService::UserInitiated : platform::QualityOfService::Background);
        auto self = shared_from_this();
        source_ = platform::Source::read(common::BorrowedFd(hostlink::brockel_get_socket(connection_)), queue_);
        source_.setEventHandler([self] { self->readChunk(); });
        source_.setCancelHandler([self] { self->finish(); });
        source_.activate();
    }

    // One chunk: the next read waits until this one has been taken.
    void readChunk() {
        platform::ScopedBlockingWait blocking;
        const ssize_t got = hostlink::brockel_recv(connection_, buffer_.data(), buffer_.size());
        if (got < 0) {
            kLog.error("brockel_recv returned %zd and error %s", got, "the host connection failed");
            keep(common::Error::posix(EIO, "receive failed"));
            return source_.cancel();
        }
        if (got == 0) {
            kLog.info("brockel_recv returned 0; canceling");
            // A file that ends before its announced length is not complete.
            if (passThrough_.valid() && *remaining_ > 0) keep(common::Error::posix(EIO, "the host closed early"));
            return source_.cancel();
        }
        total_ += static_cast<std::uint64_t>(got);
        if (extractor_) {
            platform::Semaphore taken;
            common::Result<bool> outcome = false;
            extractor_->supplyBytes(common::Bytes(buffer_.begin(), buffer_.begin() + got), [&](common::Result<bool> done) {
                outcome = std::move(done);
                taken.signal();
            });
            taken.wait();
            if (!outcome) {
                kLog.error("Stream extractor got error: %@", outcome.error());
                keep(outcome.error());
                return source_.cancel();
            }
            if (*outcome) {
                endOfArchive_ = true;
                return source_.cancel();
            }
            return;
        }
        if (got > *remaining_) {
            kLog.error("Received %ld bytes but only %lld bytes remain!", static_cast<long>(got), static_cast<long long>(*remaining_));
            keep(common::Error::posix(EIO, "more bytes than announced"));
            return source_.cancel();
        }
        *remaining_ -= got;
        for (ssize_t written = 0; written < got;) {
            const ssize_t n = ::write(passThrough_.get(), buffer_.data() + written, static_cast<std::size_t>(got - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                kLog.error("Failed to write %ld bytes to passthrough file: write returned %ld : %m", static_cast<long>(got), static_cast<long>(n));
                keep(common::Error::posix(n < 0 ? errno : EIO, "write failed"));
                return source_.cancel();
            }
            written += n;
        }
        if (*remaining_ == 0) source_.cancel();
    }

    void keep(common::Error error) {
        if (!error_) error_ = std::move(error);
    }

    void finish() {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        kLog.info("Transferred %llu archived bytes in %.3f seconds (%.3f MB/sec)", static_cast<unsigned long long>(total_), seconds,
                  seconds > 0 ? static_cast<double>(total_ >> 20) / seconds : 0.0);
        passThrough_.reset();
        if (extractor_) {
            platform::Semaphore done;
            common::Result<void> finished;
            extractor_->finishStream([&](common::Result<void> outcome) {
                finished = std::move(outcome);
                done.signal();
            });
            done.wait();
            if (!finished) {
                kLog.error("Failed to finish extraction: %@", finished.error());
                keep(finished.error());
            }
            extractor_.reset();
        }
        if (error_) {
            fail(isNoSpace(*error_) ? "NoSpace" : "ExtractionFailed");
            if (installPath_) (void)media_.remove(relative_);
        } else if (!installPath_) {
            complete();
        } else {
            install();
        }
        end();
        platform::ipc::endTransaction();
    }

    void install() {
        if (platform::profiles::RestrictionManager::shared().effectiveRestrictedBoolForSetting(platform::profiles::kFeatureAppInstallationAllowed) ==
            platform::profiles::RestrictionManager::kNo) {
            fail("InstallationProhibited");
            (void)media_.remove(relative_);
            return;
        }
        if (iconLayout_) {
            kLog.info("Sending icon state with length %ld", static_cast<long>(iconLayout_->size()));
            if (auto set = platform::shell::setIconState(*iconLayout_); !set)
                kLog.error("HQSetIconState returned 0x%x", platform::shell::statusCode(set.error()));
        }
        namespace registry = platform::appregistry;
        common::Dictionary options = installOptions_ && installOptions_->dictionary()
                                         ? *installOptions_->dictionary()
                                         : common::Dictionary{{std::string(registry::kPackageTypeKey),
                                                               Value(std::string(registry::kPackageTypeCustomer))}};
        options.insert_or_assign(std::string(registry::kAllowInstallLocalProvisionedKey), Value(true));
        auto installed = registry::ApplicationWorkspace::defaultWorkspace().installApplication(
            *installPath_, options, [this](const common::Dictionary& progress) {
                if (hostlink::brockel_send_message(connection_, Value(common::Dictionary{{"InstallProgressDict", Value(progress)}}),
                                                   hostlink::kBrockelMessageFormatBinary) != 0)
                    kLog.error("Failed to send install progress");
            });
        if (!installed) {
            kLog.error("Failed to install application at %@ : %@", *installPath_, installed.error());
            fail(isNoSpace(installed.error()) ? "NoSpace" : "InstallationFailed");
            (void)media_.remove(relative_);
            return;
        }
        complete();
    }

    void complete() {
        if (errorSent_) return;
        send(Value(common::Dictionary{{"Status", Value("DataComplete")}}));
    }
    void fail(const char* code) {
        if (errorSent_) return;
        errorSent_ = true;
        if (!send(Value(common::Dictionary{{"Error", Value(code)}}))) kLog.error("Could not send error response to host");
        if (!source_) end();
    }
    bool send(const Value& message) {
        const int rc = hostlink::brockel_send_message(connection_, message, hostlink::kBrockelMessageFormatBinary);
        if (rc != 0) kLog.error("Got error %x from brockel_send_message", rc);
        return rc == 0;
    }
    // The host has the last reply; its connection goes a little later, on the main queue.
    void end() {
        if (ended_) return;
        ended_ = true;
        auto self = shared_from_this();
        platform::Queue::main().after(std::chrono::seconds(5), [self] {
            hostlink::brockel_disconnect(self->connection_);
            self->connection_ = nullptr;
        });
    }

    hostlink::brockel_connection* connection_;
    Value checkin_;
    std::string destination_, relative_;
    std::optional<std::string> installPath_;
    std::optional<common::Bytes> iconLayout_;
    std::optional<Value> installOptions_;
    std::optional<std::int64_t> remaining_;
    bool userInitiated_ = false, errorSent_ = false, endOfArchive_ = false, ended_ = false;
    common::fs::Directory media_;
    common::UniqueFd passThrough_;
    std::unique_ptr<platform::zipextract::Extractor> extractor_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t total_ = 0;
    std::optional<common::Error> error_;
    std::chrono::steady_clock::time_point started_;
    platform::Queue queue_;
    platform::Source source_;
};

}  // namespace

std::optional<std::string> destinationBelowMedia(std::string_view mediaSubdir) {
    namespace stdfs = std::filesystem;
    const stdfs::path joined = (stdfs::path(kMediaFolder) / stdfs::path(mediaSubdir).relative_path()).lexically_normal();
    // The deepest part that exists, with its links resolved inside the device root.
    stdfs::path existing = joined, rest;
    while (!existing.empty() && existing != existing.root_path() && !stdfs::exists(stdfs::symlink_status(common::fs::hostPath(existing.string())))) {
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
    auto real = common::fs::realDevicePath(existing.string());
    if (!real) return std::nullopt;
    auto media = common::fs::realDevicePath(kMediaFolder);
    if (!media) return std::nullopt;
    std::string resolved = (rest.empty() ? stdfs::path(*real) : stdfs::path(*real) / rest).lexically_normal().string();
    while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
    const std::string prefix = *media + "/";
    if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    if (resolved.find("/..") != std::string::npos) return std::nullopt;
    return std::string(kMediaFolder) + "/" + resolved.substr(prefix.size());
}

ArchiveConduit& ArchiveConduit::shared() {
    static ArchiveConduit* conduit = new ArchiveConduit();
    return *conduit;
}

void ArchiveConduit::start() {
    const int rc = hostlink::brockel_checkin_xpc(kServiceName, 0, std::nullopt, [](hostlink::brockel_connection* connection, Value checkin) {
        auto session = std::make_shared<Session>(connection, std::move(checkin));
        // The setup message is read with no thread waiting for the host.
        hostlink::brockel_receive_messages(connection, platform::Queue::serial("com.tamsor.flumex.session"),
                                           [session](int rc, const Value& message) {
            platform::ScopedBlockingWait blocking;  // an extraction's set-up may take a while
            session->setup(rc, message);
            return false;
        });
    });
    if (rc != 0) kLog.error("Could not checkin with brockel: %d", rc);
}

}  // namespace flumex
