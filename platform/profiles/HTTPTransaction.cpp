#include "platform/profiles/HTTPTransaction.h"

#include "platform/device/Device.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/security/TrustStore.h"
#include "platform/url/URLParts.h"
#include "platform/url/URLSession.h"

namespace platform::profiles {

namespace {

constexpr int kRedirectLimit = 10;

bool isInternalBuild() {
    auto internal = device::Device::shared().property("InternalBuild");
    return internal && internal->asBool() == true;
}


}  // namespace

HTTPTransaction::HTTPTransaction(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}

void HTTPTransaction::performSynchronously() {
    auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
    std::vector<security::Certificate> anchors;
    if (store) anchors = (*store)->anchors(security::TrustPolicy::SslServer).value_or(anchors);
    auto session = url::Session::create({.anchors = std::move(anchors), .clientIdentity = clientIdentity_, .label = "com.tamsor.configprofiles.http"});
    const Queue queue = Queue::serial("com.tamsor.configprofiles.http.reply");
    std::string target = url_;
    const std::optional<std::string> originalHost = url::urlHost(url_);
    for (int redirects = 0;; ++redirects) {
        const bool secure = target.starts_with("https://");
        const bool excepted = allowsInsecureHTTPToHost_ && originalHost && url::urlHost(target) == originalHost;
        if (!secure && !(target.starts_with("http://") && (excepted || isInternalBuild()))) {
            error_ = url::urlError(url::URLError::SecureConnectionRequired, "the profile service must be reached over https", target);
            break;
        }
        url::Request request{.url = target, .method = method_, .body = data_, .timeout = timeout_, .followRedirects = false};
        if (!userAgent_.empty()) request.headers.push_back({"User-Agent", userAgent_});
        if (!contentType_.empty()) request.headers.push_back({"Content-Type", contentType_});
        for (const auto& [name, value] : headers_) request.headers.push_back({name, value});
        Semaphore done;
        common::Result<url::Response> outcome = common::fail(common::PlatformError::Cancelled, "no answer");
        session->dataTask(std::move(request), queue, [&](common::Result<url::Response> result) {
            outcome = std::move(result);
            done.signal();
        });
        done.wait();
        if (!outcome) {
            error_ = outcome.error();
            break;
        }
        const int status = outcome->statusCode;
        statusCode_ = status;
        const auto location = outcome->header("Location");
        if ((status == 301 || status == 302 || status == 307 || status == 308) && location) {
            if (redirects + 1 > kRedirectLimit) {
                error_ = url::urlError(url::URLError::HTTPTooManyRedirects, "too many redirects", target);
                break;
            }
            auto next = url::urlResolvingReference(target, *location);
            if (!next) {
                error_ = url::urlError(url::URLError::BadServerResponse, "a redirect to no URL", target);
                break;
            }
            if (secure && !next->starts_with("https://")) {
                error_ = url::urlError(url::URLError::SecureConnectionRequired, "a redirect away from https", *next);
                break;
            }
            if (status == 301 || status == 308) permanentlyRedirectedURL_ = *next;
            target = *next;
            continue;
        }
        if (!acceptsAnyStatus_ && (status < 200 || status > 299)) {
            error_ = url::urlError(url::URLError::BadServerResponse, "the server answered " + std::to_string(status), target);
            break;
        }
        responseContentType_ = outcome->header("Content-Type");
        responseData_ = std::move(outcome->body);
        break;
    }
    session->invalidateAndCancel();
}

}  // namespace platform::profiles
