#include "platform/mediasync/SyncClient.h"

namespace platform::mediasync {

namespace {

common::Dictionary dictionaryAt(const common::Value& value, std::string_view key) {
    const common::Value* found = value.find(key);
    return found && found->dictionary() ? *found->dictionary() : common::Dictionary{};
}

std::string stringAt(const common::Value& value, std::string_view key) {
    const std::string* found = value.stringAt(key);
    return found ? *found : std::string();
}

}  // namespace

common::Value Request::toValue() const {
    return common::Dictionary{{"command", command}, {"dataclass", dataclass}, {"parameters", parameters}};
}

Request Request::fromValue(const common::Value& value) {
    return Request{stringAt(value, "command"), stringAt(value, "dataclass"), dictionaryAt(value, "parameters")};
}

common::Value Response::toValue() const {
    common::Dictionary out{{"request", request.toValue()}, {"parameters", parameters}};
    if (error) out["error"] = error->toValue();
    return out;
}

Response Response::fromValue(const common::Value& value) {
    Response response;
    if (const common::Value* request = value.find("request")) response.request = Request::fromValue(*request);
    response.parameters = dictionaryAt(value, "parameters");
    if (const common::Value* error = value.find("error")) response.error = common::Error::fromValue(*error);
    return response;
}

}  // namespace platform::mediasync
