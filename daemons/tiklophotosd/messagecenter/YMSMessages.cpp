/*
 * Builds and links the objects that carry requests, responses and files, and reads the message
 * record back out of an error. An incoming request owns its response, which points back weakly;
 * sending climbs from response to request to centre and quietly stops if either is gone. A
 * received file gets a second name in the temporary folder, which lasts as long as its object. The
 * error helpers at the end all go through contextOf, so they treat a missing or malformed record
 * alike.
 */
#include "daemons/tiklophotosd/messagecenter/YMSMessages.h"

#include <algorithm>
#include <cstdio>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/messagecenter/YMSMessageCenter.h"

namespace tiklophotosd {

namespace {

std::string headed(const char* className, const void* object, std::uint16_t messageID) {
    char text[96];
    std::snprintf(text, sizeof text, "<%s %p> messageID: %hu", className, object, messageID);
    return text;
}

bool plainExtension(const std::string& extension) {
    if (extension.empty() || extension.size() > 10) return false;
    // The cast matters because isalnum is undefined for negative values, which a plain char above
    // 127 may have.
    for (char c : extension)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

std::shared_ptr<YMSOutgoingRequest> YMSOutgoingRequest::requestWithMessageID(std::uint16_t messageID) {
    auto request = std::make_shared<YMSOutgoingRequest>();
    request->messageID = messageID;
    return request;
}

void YMSOutgoingRequest::setPbRequest(std::shared_ptr<const platform::pb::Message> message) {
    pbRequest = std::move(message);
    // The bytes are taken now, so later changes to the message do not reach data; a null message
    // empties it.
    data = pbRequest ? pbRequest->data() : common::Bytes{};
}

std::string YMSOutgoingRequest::description() const { return headed("YMSOutgoingRequest", this, messageID); }

void YMSIncomingRequest::configureResponse() {
    response = std::make_shared<YMSOutgoingResponse>();
    response->priority = priority;
    // A strong pointer here would form a cycle with response and keep both alive. The request must
    // already be held by a shared_ptr, or this link is empty and send does nothing.
    response->request = weak_from_this();
}

std::shared_ptr<platform::pb::Message> YMSIncomingRequest::pbRequest() {
    if (pbRequest_) return pbRequest_;
    auto center = messageCenter.lock();
    if (!center) return nullptr;
    auto mapping = center->pbMappingForMessageID(messageID);
    if (!mapping || !mapping->requestClass) return nullptr;
    // A null result is not remembered, so the next call tries to decode again.
    pbRequest_ = mapping->requestClass(data);
    return pbRequest_;
}

std::string YMSIncomingRequest::description() const { return headed("YMSIncomingRequest", this, messageID); }

void YMSOutgoingResponse::send() {
    auto answered = request.lock();
    if (!answered) return;
    auto center = answered->messageCenter.lock();
    if (!center) return;
    // A message set on the response replaces data at this point; without one, data goes out as it
    // stands.
    if (pbResponse) data = pbResponse->data();
    center->sendResponse(answered->response, answered);
}

std::string YMSOutgoingResponse::description() const {
    auto answered = request.lock();
    return headed("YMSOutgoingResponse", this, answered ? answered->messageID : 0);
}

std::string YMSIncomingResponse::description() const { return headed("YMSIncomingResponse", this, messageID); }

std::filesystem::path temporaryDirectory() {
    auto user = common::fs::currentUser();
    return common::fs::hostPath(user ? common::fs::temporaryDirectoryOf(*user) : "/var/mobile/tmp");
}

bool removeFileWithin(const std::filesystem::path& file, const std::vector<std::filesystem::path>& folders) {
    namespace fs = std::filesystem;
    const fs::path name = file.filename();
    // A path ending in a slash has an empty last name and is refused here, as are the two dot
    // names.
    if (!file.is_absolute() || name.empty() || name == "." || name == "..") return false;
    std::error_code ec;
    // Only the parent is resolved. Resolving the whole path would follow a link in the last place
    // and remove its target instead.
    const fs::path parent = fs::canonical(file.parent_path(), ec);
    if (ec) return false;
    for (const auto& folder : folders) {
        const fs::path root = fs::canonical(folder, ec);
        if (ec) continue;
        // The comparison goes by path component, not by character: root /a/tmp accepts parents
        // /a/tmp and /a/tmp/in, but not /a/tmpx, whose third component differs.
        const auto [rootEnd, parentAt] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
        if (rootEnd == root.end()) return fs::remove(parent / name, ec);
    }
    return false;
}

std::string linkExtension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    const std::string inner = path.stem().extension().string();
    // For "x.jpg.tmp" the extension is ".tmp" and the stem "x.jpg" gives ".jpg", which wins; for
    // "x.jpg" the stem has none and ".jpg" stays. The dot is dropped before the check.
    if (!inner.empty() && inner != extension) extension = inner;
    if (!extension.empty()) extension.erase(0, 1);
    return plainExtension(extension) ? extension : std::string();
}

common::Result<void> linkOrCopy(const std::filesystem::path& source, const std::filesystem::path& link) {
    std::error_code ec;
    std::filesystem::create_hard_link(source, link, ec);
    if (!ec) return {};
    // Only these two errors lead to a copy. Others, such as a link name already in use, are
    // returned at once, and copy_file does not overwrite an existing file either.
    if (ec != std::errc::cross_device_link && ec != std::errc::operation_not_permitted)
        return common::fail(common::Error::posix(ec.value(), "Could not link " + source.string()));
    if (!std::filesystem::copy_file(source, link, ec)) return common::fail(common::Error::posix(ec.value(), "Could not copy " + source.string()));
    return {};
}

YMSIncomingFile::YMSIncomingFile(const std::filesystem::path& received) {
    const std::string extension = linkExtension(received);
    const auto directory = temporaryDirectory();
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    // The random part keeps two files received under the same name apart.
    const auto link = directory / ("incoming-" + common::Uuid::random().string() + (extension.empty() ? "" : "." + extension));
    kSyncLog.log("Hard linking %{public}s => %{public}s", link.string(), received.string());
    if (auto linked = linkOrCopy(received, link); !linked) kSyncLog.error("%@", linked.error());
    url_ = link;
}

YMSIncomingFile::~YMSIncomingFile() { unlinkURL(); }

void YMSIncomingFile::unlinkURL() {
    if (!url_) return;
    std::error_code ec;
    std::filesystem::remove(*url_, ec);
    // Clearing the path makes a second call do nothing, so the destructor may follow an explicit
    // unlink. Only the temporary name goes; the received file keeps its own.
    url_.reset();
}

std::optional<YMSMessagePersistentContext> contextOf(const common::Error& error) {
    auto it = error.details().find(std::string(kYMSContextKey));
    if (it == error.details().end()) return std::nullopt;
    return YMSMessagePersistentContext::fromValue(it->second);
}

std::uint16_t messageIDOf(const common::Error& error) {
    auto context = contextOf(error);
    // Zero stands both for an error without a record and for a record whose id is 0 or missing.
    return context ? context->messageID : 0;
}

std::optional<common::Date> messageSentOf(const common::Error& error) {
    auto context = contextOf(error);
    return context ? std::optional(context->date) : std::nullopt;
}

std::optional<common::Dictionary> persistentUserInfoOf(const common::Error& error) {
    auto context = contextOf(error);
    return context ? context->userInfo : std::nullopt;
}

bool isFromRequest(const common::Error& error) {
    auto context = contextOf(error);
    return context && context->fromRequest;
}

}  // namespace tiklophotosd
