#include "libs/fileconduit/FileConduitServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>

#include "common/core/Errno.h"
#include "common/core/Time.h"
#include "libs/fileconduit/FileConduitProtocol.h"
#include "libs/hostlink/HostLinkService.h"
#include "platform/dispatch/Dispatch.h"

namespace fileconduit {
namespace {

using common::Value;

// A failed request: its code, and the device's errno when a system call failed.
struct Refusal {
    std::string_view code;
    std::optional<int> error;
};

Refusal refusal(const common::Error& error) {
    if (error.domain() != common::kPosixErrorDomain) return {kInvalidPath, std::nullopt};
    const int code = static_cast<int>(error.code());
    struct Known {
        int linuxErrno;
        std::string_view code;
    } known[] = {
        {ENOENT, kNotFound},         {EEXIST, kExists},       {EACCES, kPermissionDenied}, {EPERM, kPermissionDenied},
        {ENOTDIR, kNotADirectory},   {EISDIR, kIsADirectory}, {ENOTEMPTY, kNotEmpty},      {ENOSPC, kNoSpace},
        {EXDEV, kInvalidPath},       {ELOOP, kInvalidPath},   {ENAMETOOLONG, kInvalidPath},
    };
    for (const auto& k : known)
        if (common::deviceErrno(k.linuxErrno) == code) return {k.code, code};
    return {kIOError, code};
}

// "/a/b" and "a/b" both name a/b beneath the root; "" and "/" the root.
std::string_view relativePath(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return path;
}

const char* typeOf(mode_t mode) {
    if (S_ISREG(mode)) return "File";
    if (S_ISDIR(mode)) return "Directory";
    if (S_ISLNK(mode)) return "Link";
    return "Other";
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(hostlink::brockel_connection* connection, common::fs::Directory root, platform::Queue queue,
            common::OnceCallback<void(common::Result<void>)> finished)
        : connection_(connection), root_(std::move(root)), queue_(std::move(queue)), finished_(std::move(finished)) {}

    void start() {
        auto self = shared_from_this();
        source_ = platform::Source::read(common::BorrowedFd(hostlink::brockel_get_socket(connection_)), queue_);
        source_.setEventHandler([self] {
            platform::ScopedBlockingWait blocking;  // the rest of a request may still be on its way
            if (auto outcome = self->handleOne(); !outcome || !*outcome) self->stop(outcome ? common::Result<void>() : common::fail(outcome.error()));
        });
        source_.setCancelHandler([self] {
            self->handles_.clear();
            if (self->finished_) std::move(self->finished_)(std::move(self->outcome_));
        });
        source_.activate();
    }

private:
    void stop(common::Result<void> outcome) {
        outcome_ = std::move(outcome);
        source_.cancel();
    }

    // One request: false once the host closed between requests.
    common::Result<bool> handleOne() {
        Value request;
        const int rc = hostlink::brockel_receive_message(connection_, &request);
        if (rc == hostlink::kBrockelClosed) return false;
        if (rc != 0) return common::fail(common::PlatformError::Interrupted, "the host's request did not arrive: " + std::to_string(rc));
        Value reply{common::Dictionary{}};
        std::vector<std::uint8_t> payload;
        if (auto refused = handle(request, reply, payload)) {
            reply = Value(common::Dictionary{});
            reply.set(std::string(kErrorKey), std::string(refused->code));
            if (refused->error) reply.set(std::string(kErrnoKey), Value::int64(*refused->error));
            payload.clear();
        }
        if (hostlink::brockel_send_message(connection_, reply, hostlink::kBrockelMessageFormatBinary) != 0)
            return common::fail(common::PlatformError::Interrupted, "the reply could not be sent");
        if (!payload.empty() && !sendAll(payload)) return common::fail(common::PlatformError::Interrupted, "the file's bytes could not be sent");
        return true;
    }

    std::optional<Refusal> handle(const Value& request, Value& reply, std::vector<std::uint8_t>& payload) {
        const std::string* operation = request.stringAt(kOperationKey);
        if (!operation) return Refusal{kInvalidRequest, std::nullopt};
        const std::string* path = request.stringAt(kPathKey);
        const std::string_view relative = path ? relativePath(*path) : std::string_view();
        if (*operation == "List") {
            if (!path) return Refusal{kInvalidRequest, std::nullopt};
            // A missing folder is not an empty one here.
            auto folder = root_.subdirectory(relative);
            if (!folder) return refusal(folder.error());
            auto names = folder->list();
            if (!names) return refusal(names.error());
            common::Array entries;
            for (auto& name : *names) entries.emplace_back(std::move(name));
            reply.set(std::string(kEntriesKey), Value(std::move(entries)));
            return std::nullopt;
        }
        if (*operation == "Stat") {
            if (!path) return Refusal{kInvalidRequest, std::nullopt};
            auto status = root_.status(relative);
            if (!status) return refusal(status.error());
            reply.set(std::string(kTypeKey), typeOf(status->st_mode));
            reply.set(std::string(kSizeKey), Value::uint64(static_cast<std::uint64_t>(status->st_size)));
            reply.set(std::string(kModeKey), Value::int64(status->st_mode & 07777));
            reply.set(std::string(kModifiedKey),
                      Value(common::dateFromUnix(static_cast<double>(status->st_mtim.tv_sec) + static_cast<double>(status->st_mtim.tv_nsec) * 1e-9)));
            return std::nullopt;
        }
        if (*operation == "Open") return open(request, relative, path != nullptr, reply);
        if (*operation == "Read") return read(request, reply, payload);
        if (*operation == "Write") return write(request, reply);
        if (*operation == "Close") {
            auto handle = request.int64At(kHandleKey);
            if (!handle || !handles_.erase(*handle)) return Refusal{kBadHandle, std::nullopt};
            return std::nullopt;
        }
        if (*operation == "MakeDirectory") {
            if (!path || relative.empty()) return Refusal{kInvalidRequest, std::nullopt};
            if (auto made = root_.makeDirectories(relative); !made) return refusal(made.error());
            return std::nullopt;
        }
        if (*operation == "Remove") {
            if (!path || relative.empty()) return Refusal{kInvalidPath, std::nullopt};
            if (!root_.exists(relative)) return Refusal{kNotFound, std::nullopt};
            if (auto removed = root_.remove(relative); !removed) return refusal(removed.error());
            return std::nullopt;
        }
        if (*operation == "Rename") {
            const std::string* destination = request.stringAt(kDestinationKey);
            if (!path || !destination) return Refusal{kInvalidRequest, std::nullopt};
            if (auto renamed = root_.rename(relative, relativePath(*destination)); !renamed) return refusal(renamed.error());
            return std::nullopt;
        }
        return Refusal{kInvalidRequest, std::nullopt};
    }

    std::optional<Refusal> open(const Value& request, std::string_view relative, bool hasPath, Value& reply) {
        const std::string* mode = request.stringAt(kModeKey);
        if (!hasPath || !mode) return Refusal{kInvalidRequest, std::nullopt};
        int flags = 0;
        if (*mode == "r")
            flags = O_RDONLY;
        else if (*mode == "w")
            flags = O_WRONLY | O_CREAT | O_TRUNC;
        else if (*mode == "a")
            flags = O_WRONLY | O_CREAT | O_APPEND;
        else if (*mode == "rw")
            flags = O_RDWR;
        else
            return Refusal{kInvalidRequest, std::nullopt};
        // Only regular files: a FIFO or a device would block or misbehave.
        auto file = root_.openFile(relative, flags | O_NONBLOCK | O_CLOEXEC, 0644);
        if (!file) return refusal(file.error());
        struct ::stat st {};
        if (::fstat(file->get(), &st) != 0) return refusal(common::Error::posix(errno));
        if (S_ISDIR(st.st_mode)) return Refusal{kIsADirectory, std::nullopt};
        if (!S_ISREG(st.st_mode)) return Refusal{kPermissionDenied, std::nullopt};
        const std::int64_t handle = nextHandle_++;
        handles_.emplace(handle, std::move(*file));
        reply.set(std::string(kHandleKey), Value::int64(handle));
        return std::nullopt;
    }

    std::optional<Refusal> read(const Value& request, Value& reply, std::vector<std::uint8_t>& payload) {
        auto handle = request.int64At(kHandleKey);
        auto length = request.uint64At(kLengthKey);
        if (!length) return Refusal{kInvalidRequest, std::nullopt};
        auto file = handle ? handles_.find(*handle) : handles_.end();
        if (file == handles_.end()) return Refusal{kBadHandle, std::nullopt};
        payload.resize(std::min<std::uint64_t>(*length, kMaxChunk));
        std::size_t have = 0;
        while (have < payload.size()) {
            const ssize_t n = ::read(file->second.get(), payload.data() + have, payload.size() - have);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return refusal(common::Error::posix(errno));
            if (n == 0) break;
            have += static_cast<std::size_t>(n);
        }
        payload.resize(have);
        reply.set(std::string(kLengthKey), Value::uint64(have));
        return std::nullopt;
    }

    // The bytes follow the request whatever becomes of it, so they are always taken off the
    // stream before the reply.
    std::optional<Refusal> write(const Value& request, Value& reply) {
        auto length = request.uint64At(kLengthKey);
        if (!length || *length > kMaxChunk) return Refusal{kInvalidRequest, std::nullopt};
        buffer_.resize(*length);
        if (!receiveAll(buffer_)) return Refusal{kIOError, std::nullopt};
        auto handle = request.int64At(kHandleKey);
        auto file = handle ? handles_.find(*handle) : handles_.end();
        if (file == handles_.end()) return Refusal{kBadHandle, std::nullopt};
        std::size_t done = 0;
        while (done < buffer_.size()) {
            const ssize_t n = ::write(file->second.get(), buffer_.data() + done, buffer_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return refusal(common::Error::posix(errno));
            done += static_cast<std::size_t>(n);
        }
        reply.set(std::string(kWrittenKey), Value::uint64(done));
        return std::nullopt;
    }

    bool sendAll(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = hostlink::brockel_send(connection_, bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool receiveAll(std::span<std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t n = hostlink::brockel_recv(connection_, bytes.data(), bytes.size());
            if (n <= 0) return false;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
        return true;
    }

    hostlink::brockel_connection* connection_;
    common::fs::Directory root_;
    platform::Queue queue_;
    common::OnceCallback<void(common::Result<void>)> finished_;
    common::Result<void> outcome_;
    platform::Source source_;
    std::map<std::int64_t, common::UniqueFd> handles_;
    std::int64_t nextHandle_ = 1;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace

void serveRoot(hostlink::brockel_connection* connection, common::fs::Directory root, platform::Queue queue,
               common::OnceCallback<void(common::Result<void>)> finished) {
    std::make_shared<Session>(connection, std::move(root), std::move(queue), std::move(finished))->start();
}

}  // namespace fileconduit
