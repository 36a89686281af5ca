#include "platform/accounts/LdapBind.h"

#include <memory>

#include "platform/accounts/AccountValidation.h"
#include "platform/accounts/ServerConnection.h"
#include "platform/dispatch/Queue.h"

namespace platform::accounts {

namespace {

constexpr std::uint16_t kLdapPort = 389;
constexpr std::uint16_t kLdapsPort = 636;
// A bind response is small; more than this is not one.
constexpr std::size_t kMaximumResponseBytes = 64 * 1024;

void appendLength(common::Bytes& out, std::size_t length) {
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
        return;
    }
    common::Bytes digits;
    for (; length; length >>= 8) digits.insert(digits.begin(), static_cast<std::uint8_t>(length & 0xff));
    out.push_back(static_cast<std::uint8_t>(0x80 | digits.size()));
    out.insert(out.end(), digits.begin(), digits.end());
}

common::Bytes element(std::uint8_t tag, std::span<const std::uint8_t> contents) {
    common::Bytes out{tag};
    appendLength(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

common::Bytes element(std::uint8_t tag, std::string_view contents) {
    return element(tag, std::span(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size()));
}

common::Bytes concatenated(std::initializer_list<common::Bytes> parts) {
    common::Bytes out;
    for (const common::Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One element's tag and contents at the start of `in`, and what follows it; none when `in`
// does not hold the whole element.
struct Element {
    std::uint8_t tag;
    std::span<const std::uint8_t> contents, rest;
};
std::optional<Element> readElement(std::span<const std::uint8_t> in) {
    if (in.size() < 2) return std::nullopt;
    std::size_t length = in[1], at = 2;
    if (length & 0x80) {
        const std::size_t digits = length & 0x7f;
        if (digits == 0 || digits > sizeof(std::size_t) || in.size() < 2 + digits) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < digits; ++i) length = (length << 8) | in[2 + i];
        at += digits;
    }
    if (in.size() - at < length) return std::nullopt;
    return Element{in[0], in.subspan(at, length), in.subspan(at + length)};
}

common::Error bindError(std::int64_t code, std::string description) {
    return common::Error(std::string(kValidationErrorDomain), code, std::move(description));
}

// Sends the bind and reads its response.
class LdapConversation final : public ServerConversation {
public:
    LdapConversation(common::Bytes request, common::Completion<void> completion) : request_(std::move(request)), completion_(std::move(completion)) {}

    void connected(ServerConnection& connection) override { connection.send(request_); }

    void received(ServerConnection& connection, common::Bytes& pending) override {
        if (auto code = ldapBindResultCode(pending)) {
            connection.finish();
            if (*code == kLdapResultSuccess) return complete({});
            if (*code == kLdapResultInvalidCredentials) return complete(common::Unexpected(bindError(kValidationErrorInvalidCredentials, "the directory refused the name or password")));
            return complete(common::Unexpected(bindError(kValidationErrorUnknown, "the directory answered " + std::to_string(*code))));
        }
        if (pending.size() > kMaximumResponseBytes) {
            connection.finish();
            complete(common::Unexpected(bindError(kValidationErrorUnknown, "the directory's answer is not a bind response")));
        }
    }

    void failed(ServerFailure failure) override {
        const bool unreachable = failure == ServerFailure::NoConnection || failure == ServerFailure::TimedOut;
        complete(common::Unexpected(bindError(unreachable ? kValidationErrorNoConnection : kValidationErrorUnknown, "the directory could not be asked")));
    }

private:
    void complete(common::Result<void> result) {
        Queue::global().async([completion = std::move(completion_), result = std::move(result)]() mutable { std::move(completion)(std::move(result)); });
    }

    common::Bytes request_;
    common::Completion<void> completion_;
};

}  // namespace

common::Bytes ldapSimpleBindRequest(std::string_view name, std::string_view password) {
    const common::Bytes bind = element(0x60, concatenated({element(0x02, common::Bytes{3}), element(0x04, name), element(0x80, password)}));
    return element(0x30, concatenated({element(0x02, common::Bytes{1}), bind}));
}

std::optional<std::int64_t> ldapBindResultCode(std::span<const std::uint8_t> response) {
    auto message = readElement(response);
    if (!message || message->tag != 0x30) return std::nullopt;
    auto id = readElement(message->contents);
    if (!id || id->tag != 0x02) return std::nullopt;
    auto bind = readElement(id->rest);
    if (!bind || bind->tag != 0x61) return std::nullopt;
    auto code = readElement(bind->contents);
    if (!code || code->tag != 0x0a || code->contents.empty() || code->contents.size() > 4) return std::nullopt;
    std::int64_t value = 0;
    for (std::uint8_t byte : code->contents) value = (value << 8) | byte;
    return value;
}

std::optional<LdapSimpleBind> ldapParseSimpleBindRequest(std::span<const std::uint8_t> request) {
    auto message = readElement(request);
    if (!message || message->tag != 0x30) return std::nullopt;
    auto id = readElement(message->contents);
    if (!id || id->tag != 0x02) return std::nullopt;
    auto bind = readElement(id->rest);
    if (!bind || bind->tag != 0x60) return std::nullopt;
    auto version = readElement(bind->contents);
    auto name = version ? readElement(version->rest) : std::nullopt;
    auto password = name ? readElement(name->rest) : std::nullopt;
    if (!password || name->tag != 0x04 || password->tag != 0x80) return std::nullopt;
    return LdapSimpleBind{std::string(name->contents.begin(), name->contents.end()), std::string(password->contents.begin(), password->contents.end())};
}

common::Bytes ldapBindResponse(std::int64_t resultCode) {
    const common::Bytes result = concatenated({element(0x0a, common::Bytes{static_cast<std::uint8_t>(resultCode)}), element(0x04, std::string_view()), element(0x04, std::string_view())});
    return element(0x30, concatenated({element(0x02, common::Bytes{1}), element(0x61, result)}));
}

void checkLdap(const Account& account, common::Completion<void> completion) {
    const common::Value* port = account.accountProperty(kPropertyPort);
    const auto number = port ? port->asInt64().value_or(0) : 0;
    const common::Value* ssl = account.accountProperty(kPropertyUseSSL);
    const bool secure = ssl && ssl->asBool() == true;
    ServerConnection::start({.host = account.host, .port = number > 0 && number < 65536 ? static_cast<std::uint16_t>(number) : secure ? kLdapsPort : kLdapPort, .tls = secure},
                            std::make_shared<LdapConversation>(ldapSimpleBindRequest(account.username, account.credential.value_or("")), std::move(completion)));
}

}  // namespace platform::accounts
