#pragma once
// One task of a session as libcurl runs it: the request of the current hop, its easy handle and
// callbacks, what has arrived, and the limits and validations of URL loading. Internal; lives
// on its session's queue.

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/url/DownloadFile.h"
#include "platform/url/URLError.h"
#include "platform/url/URLRequest.h"

namespace platform::security {
struct ClientTrust;
}

namespace platform::url::detail {

struct Hop {
    std::string url;
    std::string method;
    Headers headers;
    bool sendsBody = false;
};

class Transfer {
public:
    Transfer(std::uint64_t identifier, Request request, std::optional<std::string> destination, Queue queue,
             common::Completion<Response> completion);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::uint64_t identifier() const { return identifier_; }
    CURL* easy() const { return easy_; }

    // Checks the URL, resolves its host through the device and sets up the easy handle for the
    // current hop. `trust` outlives the transfer.
    common::Result<void> prepare(const security::ClientTrust& trust);
    // After curl ended the hop: the response, the next hop when it redirects (prepare() again),
    // or the error.
    enum class Outcome { Done, Redirect };
    common::Result<Outcome> conclude(CURLcode code);
    Response takeResponse() { return std::move(response_); }

    // Delivers the result on the caller's queue, once.
    void complete(common::Result<Response> result);
    common::Unexpected failure(URLError code, std::string description) const;

    // Uptime nanoseconds of the last byte moved (or the start).
    std::int64_t lastActivity() const { return lastActivity_; }
    std::chrono::milliseconds idleTimeout() const { return request_.timeout; }
    Timer idleTimer;

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* self);
    static int onSeek(void* self, curl_off_t offset, int origin);
    std::size_t header(std::string_view line);
    std::size_t body(std::span<const std::uint8_t> bytes);
    common::Result<void> headersComplete();
    common::Result<void> configure(const security::ClientTrust& trust, const std::string& resolveEntry);
    common::Result<Hop> redirectHop(const std::string& location);
    std::size_t abort(URLError code, std::string description);
    void touch();

    const std::uint64_t identifier_;
    Request request_;
    std::optional<std::string> destination_;
    Queue queue_;
    common::Completion<Response> completion_;

    CURL* easy_ = nullptr;
    curl_slist* headerList_ = nullptr;
    curl_slist* resolveList_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    Hop hop_;
    bool everSecure_ = false;
    common::UniqueFd bodyFile_;
    std::int64_t bodyFileSize_ = 0;
    std::int64_t startedAt_ = 0;
    std::int64_t lastActivity_ = 0;

    // The response of the current hop.
    Response response_;
    std::size_t headerBytes_ = 0;
    bool discardBody_ = false;  // a redirect that will be followed
    std::optional<DownloadFile> file_;
    bool fileStarted_ = false;
    std::optional<common::Error> aborted_;
};

}  // namespace platform::url::detail
