#include "tests/peers/host/HostFileClient.h"

#include "libs/fileconduit/FileConduitProtocol.h"
#include "tests/peers/host/HostServices.h"

namespace peers::host {
namespace {

using common::Value;
namespace fc = fileconduit;

Value operation(std::string_view name, const std::string* path = nullptr) {
    Value message{common::Dictionary{}};
    message.set(std::string(fc::kOperationKey), std::string(name));
    if (path) message.set(std::string(fc::kPathKey), *path);
    return message;
}

common::Unexpected malformed(std::string what) { return common::fail(common::PlatformError::Malformed, std::move(what)); }

}  // namespace

common::Result<Value> HostFileClient::request(const Value& message) {
    TRY_ASSIGN(auto reply, link_.request(message, common::plist::Format::Binary));
    if (const std::string* error = reply.stringAt(fc::kErrorKey)) return common::fail(std::string(kDeviceErrorDomain), 1, *error);
    return reply;
}

common::Result<std::vector<std::string>> HostFileClient::list(const std::string& path) {
    TRY_ASSIGN(auto reply, request(operation("List", &path)));
    const common::Array* entries = reply.arrayAt(fc::kEntriesKey);
    if (!entries) return malformed("a listing without entries");
    std::vector<std::string> names;
    for (const auto& entry : *entries)
        if (const std::string* name = entry.string()) names.push_back(*name);
    return names;
}

common::Result<RemoteFileStatus> HostFileClient::stat(const std::string& path) {
    TRY_ASSIGN(auto reply, request(operation("Stat", &path)));
    const std::string* type = reply.stringAt(fc::kTypeKey);
    if (!type) return malformed("a status without a type");
    return RemoteFileStatus{*type, reply.uint64At(fc::kSizeKey).value_or(0), reply.int64At(fc::kModeKey).value_or(0)};
}

common::Result<std::int64_t> HostFileClient::open(const std::string& path, const char* mode) {
    Value message = operation("Open", &path);
    message.set(std::string(fc::kModeKey), mode);
    TRY_ASSIGN(auto reply, request(message));
    auto handle = reply.int64At(fc::kHandleKey);
    if (!handle) return malformed("an open without a handle");
    return *handle;
}

common::Result<void> HostFileClient::close(std::int64_t handle) {
    Value message = operation("Close");
    message.set(std::string(fc::kHandleKey), Value::int64(handle));
    TRY(request(message));
    return {};
}

common::Result<std::uint64_t> HostFileClient::download(const std::string& path,
                                                       const std::function<void(std::span<const std::uint8_t>)>& sink,
                                                       std::uint64_t chunk) {
    TRY_ASSIGN(auto handle, open(path, "r"));
    std::vector<std::uint8_t> buffer;
    std::uint64_t total = 0;
    for (;;) {
        Value message = operation("Read");
        message.set(std::string(fc::kHandleKey), Value::int64(handle));
        message.set(std::string(fc::kLengthKey), Value::uint64(chunk));
        TRY_ASSIGN(auto reply, request(message));
        auto length = reply.uint64At(fc::kLengthKey);
        if (!length || *length > fc::kMaxChunk) return malformed("a read without a usable length");
        if (*length == 0) break;
        buffer.resize(*length);
        TRY(link_.receiveBytes(buffer));
        sink(buffer);
        total += *length;
    }
    TRY(close(handle));
    return total;
}

common::Result<common::Bytes> HostFileClient::download(const std::string& path) {
    common::Bytes bytes;
    TRY(download(path, [&](std::span<const std::uint8_t> chunk) { bytes.insert(bytes.end(), chunk.begin(), chunk.end()); }));
    return bytes;
}

common::Result<void> HostFileClient::upload(const std::string& path, std::span<const std::uint8_t> bytes) {
    TRY_ASSIGN(auto handle, open(path, "w"));
    do {
        const auto piece = bytes.first(std::min<std::size_t>(bytes.size(), fc::kMaxChunk));
        Value message = operation("Write");
        message.set(std::string(fc::kHandleKey), Value::int64(handle));
        message.set(std::string(fc::kLengthKey), Value::uint64(piece.size()));
        TRY(link_.sendMessage(message, common::plist::Format::Binary));
        TRY(link_.sendBytes(piece));
        TRY_ASSIGN(auto reply, link_.receiveMessage());
        if (const std::string* error = reply.stringAt(fc::kErrorKey)) return common::fail(std::string(kDeviceErrorDomain), 1, *error);
        bytes = bytes.subspan(piece.size());
    } while (!bytes.empty());
    return close(handle);
}

common::Result<void> HostFileClient::makeDirectory(const std::string& path) {
    TRY(request(operation("MakeDirectory", &path)));
    return {};
}

common::Result<void> HostFileClient::remove(const std::string& path) {
    TRY(request(operation("Remove", &path)));
    return {};
}

common::Result<void> HostFileClient::rename(const std::string& from, const std::string& to) {
    Value message = operation("Rename", &from);
    message.set(std::string(fc::kDestinationKey), to);
    TRY(request(message));
    return {};
}

}  // namespace peers::host
