#include "platform/url/Transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/dispatch/DispatchTime.h"
#include "platform/network/Resolver.h"
#include "platform/security/ForeignTlsContext.h"

namespace platform::url::detail {

namespace {

const common::Log kTransferLog{"com.tamsor.platform.url", "transfer"};

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// The parts of a URL that decide where it goes.
struct Origin {
    std::string scheme, host;
    long port = 0;
    friend bool operator==(const Origin&, const Origin&) = default;
};

std::optional<Origin> originOf(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
        char* value = nullptr;
        if (curl_url_get(parsed.get(), which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
        std::string text(value);
        curl_free(value);
        return text;
    };
    auto scheme = part(CURLUPART_SCHEME, 0);
    auto host = part(CURLUPART_HOST, 0);
    auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{lowercase(*scheme), lowercase(*host), std::strtol(port->c_str(), nullptr, 10)};
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

int sslContext(CURL*, void* context, void* trust) {
    auto configured = security::configureForeignClientContext(context, *static_cast<const security::ClientTrust*>(trust));
    return configured ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

URLError errorFor(CURLcode code) {
    switch (code) {
        case CURLE_URL_MALFORMAT: return URLError::BadURL;
        case CURLE_UNSUPPORTED_PROTOCOL: return URLError::UnsupportedURL;
        case CURLE_COULDNT_RESOLVE_HOST: return URLError::CannotFindHost;
        case CURLE_COULDNT_CONNECT: return URLError::CannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return URLError::TimedOut;
        case CURLE_TOO_MANY_REDIRECTS: return URLError::HTTPTooManyRedirects;
        case CURLE_PEER_FAILED_VERIFICATION: return URLError::ServerCertificateUntrusted;
        case CURLE_SSL_CERTPROBLEM: return URLError::ClientCertificateRejected;
        case CURLE_SSL_CONNECT_ERROR: return URLError::SecureConnectionFailed;
        case CURLE_FILESIZE_EXCEEDED: return URLError::DataLengthExceedsMaximum;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: return URLError::NetworkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING: return URLError::BadServerResponse;
        case CURLE_ABORTED_BY_CALLBACK: return URLError::Cancelled;
        default: return URLError::Unknown;
    }
}

long curlVersion(HttpVersion version, bool secure) {
    switch (version) {
        case HttpVersion::Http1_1: return CURL_HTTP_VERSION_1_1;
        case HttpVersion::Http2: return secure ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
        case HttpVersion::Automatic: break;
    }
    return CURL_HTTP_VERSION_2TLS;
}

std::string versionText(long version) {
    switch (version) {
        case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
        case CURL_HTTP_VERSION_2_0: return "HTTP/2";
        case CURL_HTTP_VERSION_3: return "HTTP/3";
        default: return "HTTP/1.1";
    }
}

}  // namespace

Transfer::Transfer(std::uint64_t identifier, Request request, std::optional<std::string> destination, Queue queue,
                   common::Completion<Response> completion)
    : identifier_(identifier), request_(std::move(request)), destination_(std::move(destination)), queue_(std::move(queue)),
      completion_(std::move(completion)) {
    hop_ = {request_.url, request_.method.empty() ? "GET" : request_.method, request_.headers,
            !request_.body.empty() || !request_.bodyFile.empty()};
    startedAt_ = lastActivity_ = clockNow(Clock::Uptime);
}

Transfer::~Transfer() {
    if (easy_) curl_easy_cleanup(easy_);
    curl_slist_free_all(headerList_);
    curl_slist_free_all(resolveList_);
}

common::Unexpected Transfer::failure(URLError code, std::string description) const {
    return urlFailure(code, std::move(description), hop_.url);
}

void Transfer::complete(common::Result<Response> result) {
    if (!completion_) return;
    queue_.async([completion = std::move(completion_), result = std::move(result)]() mutable {
        std::move(completion)(std::move(result));
    });
}

void Transfer::touch() { lastActivity_ = clockNow(Clock::Uptime); }

common::Result<void> Transfer::prepare(const security::ClientTrust& trust) {
    auto origin = originOf(hop_.url);
    if (!origin) return failure(URLError::BadURL, "\"" + hop_.url + "\" is not a URL");
    if (origin->scheme != "http" && origin->scheme != "https")
        return failure(URLError::UnsupportedURL, "only http and https URLs load");
    if (everSecure_ && origin->scheme != "https")
        return failure(URLError::SecureConnectionRequired, "a redirect from HTTPS to " + origin->scheme + " is refused");
    everSecure_ = everSecure_ || origin->scheme == "https";

    // The device's name service answers; an address literal stands for itself.
    std::string host = origin->host;
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed) host = host.substr(1, host.size() - 2);
    auto addresses = network::resolveAddresses(host);
    if (!addresses) return failure(URLError::CannotFindHost, "cannot find " + host + ": " + addresses.error().localizedDescription());
    std::string resolveEntry;
    if (addresses->size() != 1 || addresses->front() != host) {
        resolveEntry = origin->host + ":" + std::to_string(origin->port) + ":";
        for (std::size_t i = 0; i < addresses->size(); ++i) {
            const std::string& a = (*addresses)[i];
            resolveEntry += (i ? "," : "") + (a.find(':') != std::string::npos ? "[" + a + "]" : a);
        }
    }
    return configure(trust, resolveEntry);
}

common::Result<void> Transfer::configure(const security::ClientTrust& trust, const std::string& resolveEntry) {
    if (!easy_) easy_ = curl_easy_init();
    else curl_easy_reset(easy_);
    if (!easy_) return failure(URLError::Unknown, "no transfer handle");
    curl_slist_free_all(headerList_);
    curl_slist_free_all(resolveList_);
    headerList_ = resolveList_ = nullptr;
    response_ = Response{.statusCode = 0, .url = hop_.url, .httpVersion = {}, .headers = {}, .body = {},
                         .downloadedTo = {}, .redirects = response_.redirects};
    headerBytes_ = 0;
    discardBody_ = fileStarted_ = false;
    aborted_.reset();
    errorBuffer_[0] = '\0';

    CURL* e = easy_;
    const bool secure = hop_.url.starts_with("https:") || hop_.url.starts_with("HTTPS:");
    curl_easy_setopt(e, CURLOPT_URL, hop_.url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, hop by hop
    curl_easy_setopt(e, CURLOPT_PROXY, "");           // never the host's proxy settings
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, curlVersion(request_.httpVersion, secure));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.timeout.count()));
    if (request_.resourceTimeout) {
        const auto spent = std::chrono::nanoseconds(clockNow(Clock::Uptime) - startedAt_);
        const auto left = *request_.resourceTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(spent);
        if (left.count() <= 0) return failure(URLError::TimedOut, "the task ran out of time");
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (!resolveEntry.empty()) {
        resolveList_ = curl_slist_append(nullptr, resolveEntry.c_str());
        curl_easy_setopt(e, CURLOPT_RESOLVE, resolveList_);
    }

    // Trust: the session's anchors only, never the host's store.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, sslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &trust);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

    const std::string& method = hop_.method;
    if (method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        if (hop_.sendsBody || method == "POST" || method == "PUT" || method == "PATCH") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            if (!hop_.sendsBody) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
            } else if (!request_.bodyFile.empty()) {
                if (!bodyFile_.valid()) {
                    auto opened = common::fs::openBeneath(request_.bodyFile, O_RDONLY | O_CLOEXEC);
                    if (!opened) return failure(URLError::ResourceUnavailable, opened.error().localizedDescription());
                    struct stat st {};
                    if (::fstat(opened->get(), &st) != 0 || !S_ISREG(st.st_mode))
                        return failure(URLError::ResourceUnavailable, request_.bodyFile + " is not a file");
                    bodyFile_ = std::move(*opened);
                    bodyFileSize_ = st.st_size;
                }
                ::lseek(bodyFile_.get(), 0, SEEK_SET);
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyFileSize_));
                curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
                curl_easy_setopt(e, CURLOPT_READDATA, this);
                curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
                curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
            } else {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body.data());
            }
        }
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    Headers headers = hop_.headers;
    headers.push_back({"Expect", ""});  // no wait for "100 Continue" before a body
    if (destination_) {
        if (!file_) {
            auto opened = DownloadFile::open(*destination_);
            if (!opened) return failure(URLError::CannotCreateFile, opened.error().localizedDescription());
            file_.emplace(std::move(*opened));
        }
        if (auto resume = file_->resumePoint()) {
            headers.push_back({"Range", "bytes=" + std::to_string(resume->offset) + "-"});
            headers.push_back({"If-Range", resume->validator});
        }
    }
    for (const Header& h : headers) {
        const std::string line = h.value.empty() ? h.name + ":" : h.name + ": " + h.value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList_);
    touch();
    return {};
}

std::size_t Transfer::abort(URLError code, std::string description) {
    aborted_ = urlError(code, std::move(description), hop_.url);
    return 0;  // less than given: curl ends the transfer
}

std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->header(std::string_view(data, size * count));
}

std::size_t Transfer::header(std::string_view line) {
    touch();
    headerBytes_ += line.size();
    if (headerBytes_ > request_.maximumHeaderBytes)
        return abort(URLError::DataLengthExceedsMaximum, "the response's header is larger than " +
                                                             std::to_string(request_.maximumHeaderBytes) + " bytes");
    if (line.starts_with("HTTP/")) {
        // A status line: an interim response (100 Continue) is replaced by the next.
        response_.headers.clear();
        const std::size_t space = line.find(' ');
        response_.statusCode = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        return line.size();
    }
    const std::string text = trimmed(line);
    if (text.empty()) {
        if (response_.statusCode >= 200) {
            if (auto done = headersComplete(); !done) {
                aborted_ = done.error();
                return 0;
            }
        }
        return line.size();
    }
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return abort(URLError::BadServerResponse, "a header line without a name");
    response_.headers.push_back({text.substr(0, colon), trimmed(std::string_view(text).substr(colon + 1))});
    return line.size();
}

common::Result<void> Transfer::headersComplete() {
    discardBody_ = request_.followRedirects && isRedirect(response_.statusCode) && response_.header("Location");
    if (file_ && !discardBody_ && response_.statusCode >= 200 && response_.statusCode < 300) {
        TRY(file_->begin(response_.statusCode, response_.headers));
        fileStarted_ = true;
    }
    return {};
}

std::size_t Transfer::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->body(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), size * count));
}

std::size_t Transfer::body(std::span<const std::uint8_t> bytes) {
    touch();
    if (discardBody_) return bytes.size();
    const std::uint64_t limit = request_.maximumBodyBytes.value_or(fileStarted_ ? UINT64_MAX : kDefaultMaximumDataBytes);
    const std::uint64_t have = fileStarted_ ? file_->size() : response_.body.size();
    if (have + bytes.size() > limit)
        return abort(URLError::DataLengthExceedsMaximum, "the response's body is larger than " + std::to_string(limit) + " bytes");
    if (fileStarted_) {
        if (auto written = file_->write(bytes); !written) {
            aborted_ = written.error();
            return 0;
        }
    } else {
        response_.body.insert(response_.body.end(), bytes.begin(), bytes.end());
    }
    return bytes.size();
}

std::size_t Transfer::onRead(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    transfer->touch();
    const ssize_t n = ::read(transfer->bodyFile_.get(), buffer, size * count);
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(n);
}

int Transfer::onSeek(void* self, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(self);
    return ::lseek(transfer->bodyFile_.get(), offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

common::Result<Hop> Transfer::redirectHop(const std::string& location) {
    if (++response_.redirects > kMaximumRedirects)
        return failure(URLError::HTTPTooManyRedirects, "more than " + std::to_string(kMaximumRedirects) + " redirects");
    Hop next = hop_;
    next.url = location;
    const int status = response_.statusCode;
    if (status == 303 ? hop_.method != "HEAD" : (status == 301 || status == 302) && hop_.method == "POST") {
        next.method = "GET";
        next.sendsBody = false;
    }
    // Credentials stay with the origin they were meant for.
    if (originOf(location) != originOf(hop_.url)) {
        std::erase_if(next.headers, [](const Header& h) {
            const std::string name = lowercase(h.name);
            return name == "authorization" || name == "cookie";
        });
    }
    return next;
}

common::Result<Transfer::Outcome> Transfer::conclude(CURLcode code) {
    if (aborted_) return common::Unexpected(*aborted_);
    if (code != CURLE_OK) {
        const std::string detail = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(code);
        return failure(errorFor(code), detail);
    }
    long status = 0, version = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(easy_, CURLINFO_HTTP_VERSION, &version);
    response_.statusCode = static_cast<int>(status);
    response_.httpVersion = versionText(version);
    if (discardBody_) {
        char* target = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_REDIRECT_URL, &target);
        if (!target) return failure(URLError::BadServerResponse, "a redirect whose location is no URL");
        hop_ = TRY(redirectHop(target));
        return Outcome::Redirect;
    }
    if (file_ && fileStarted_) {
        TRY(file_->finish());
        response_.downloadedTo = *destination_;
    }
    if (response_.statusCode >= 200 && response_.statusCode < 300 && file_ && !fileStarted_)
        return failure(URLError::BadServerResponse, "a download without a body");
    kTransferLog.debug("%{public}s answered %d after %d redirects", response_.url, response_.statusCode, response_.redirects);
    return Outcome::Done;
}

}  // namespace platform::url::detail
