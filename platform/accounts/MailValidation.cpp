#include "platform/accounts/MailValidation.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/plist/Base64.h"
#include "platform/accounts/ServerConnection.h"
#include "platform/dispatch/Queue.h"

namespace platform::accounts {

namespace {

// A greeting or an answer longer than this is no mail server's.
constexpr std::size_t kMaximumLineBytes = 16 * 1024;

std::uint16_t defaultPort(MailProtocol protocol, bool ssl) {
    switch (protocol) {
    case MailProtocol::IMAP: return ssl ? 993 : 143;
    case MailProtocol::POP: return ssl ? 995 : 110;
    case MailProtocol::SMTP: return ssl ? 465 : 587;
    }
    return 0;
}

common::Error mailError(std::int64_t code, std::string description) {
    return common::Error(std::string(kMailValidationErrorDomain), code, std::move(description));
}

common::Bytes line(const std::string& text) {
    common::Bytes bytes(text.begin(), text.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
    return bytes;
}

// An IMAP quoted string.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// The conversation of one protocol: answers each whole line from the server.
class MailConversation final : public ServerConversation {
public:
    MailConversation(MailServer server, common::Completion<void> completion) : server_(std::move(server)), completion_(std::move(completion)) {}

    void connected(ServerConnection&) override {}

    void received(ServerConnection& connection, common::Bytes& pending) override {
        for (;;) {
            auto end = std::find(pending.begin(), pending.end(), static_cast<std::uint8_t>('\n'));
            if (end == pending.end()) {
                if (pending.size() > kMaximumLineBytes) finish(connection, mailError(kMailErrorNotAMailServer, "the server's answer is not a line"));
                return;
            }
            std::string text(pending.begin(), end);
            pending.erase(pending.begin(), end + 1);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (!answer(connection, text) || done_) return;
        }
    }

    void failed(ServerFailure failure) override {
        if (failure == ServerFailure::TlsFailed) return complete(common::Unexpected(mailError(kMailErrorSecureConnectionFailed, "the secure connection to the server failed")));
        if (failure == ServerFailure::Closed && step_ > 0) return complete(common::Unexpected(mailError(kMailErrorNotAMailServer, "the server closed the connection")));
        complete(common::Unexpected(mailError(kMailErrorConnectionFailed, "the server could not be reached")));
    }

private:
    // False once the conversation ended.
    bool answer(ServerConnection& connection, const std::string& text) {
        switch (server_.protocol) {
        case MailProtocol::IMAP: return answerIMAP(connection, text);
        case MailProtocol::POP: return answerPOP(connection, text);
        case MailProtocol::SMTP: return answerSMTP(connection, text);
        }
        return false;
    }

    bool answerIMAP(ServerConnection& connection, const std::string& text) {
        if (step_ == 0) {
            if (!text.starts_with("* OK")) return finish(connection, mailError(kMailErrorNotAMailServer, "the server's greeting is not IMAP"));
            step_ = 1;
            connection.send(line("a1 LOGIN " + quoted(server_.username) + " " + quoted(server_.password.value_or(""))));
            return true;
        }
        if (text.starts_with("* ")) return true;
        if (text.starts_with("a1 OK")) return finish(connection, std::nullopt, "a2 LOGOUT");
        if (text.starts_with("a1 NO")) return finish(connection, mailError(kMailErrorLoginFailed, "the server refused the user name or password"));
        return finish(connection, mailError(kMailErrorNotAMailServer, "the server's answer to the login is not IMAP"));
    }

    bool answerPOP(ServerConnection& connection, const std::string& text) {
        const bool ok = text.starts_with("+OK");
        if (!ok && !text.starts_with("-ERR")) return finish(connection, mailError(kMailErrorNotAMailServer, "the server does not speak POP"));
        if (step_ == 0) {
            if (!ok) return finish(connection, mailError(kMailErrorNotAMailServer, "the server turned the connection away"));
            step_ = 1;
            connection.send(line("USER " + server_.username));
            return true;
        }
        if (!ok) return finish(connection, mailError(kMailErrorLoginFailed, "the server refused the user name or password"));
        if (step_ == 1) {
            step_ = 2;
            connection.send(line("PASS " + server_.password.value_or("")));
            return true;
        }
        return finish(connection, std::nullopt, "QUIT");
    }

    bool answerSMTP(ServerConnection& connection, const std::string& text) {
        if (text.size() < 4 || !std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }))
            return finish(connection, mailError(kMailErrorNotAMailServer, "the server does not speak SMTP"));
        const std::string code = text.substr(0, 3);
        const bool more = text[3] == '-';
        if (step_ == 0) {
            if (code != "220") return finish(connection, mailError(kMailErrorNotAMailServer, "the server turned the connection away"));
            if (more) return true;
            step_ = 1;
            connection.send(line("EHLO device.local"));
            return true;
        }
        if (step_ == 1) {
            if (code != "250") return finish(connection, mailError(kMailErrorNotAMailServer, "the server refused the greeting"));
            if (text.size() > 4 && text.substr(4, 4) == "AUTH" && text.find("PLAIN", 8) != std::string::npos) offersPlain_ = true;
            if (more) return true;
            if (!server_.authenticate) return finish(connection, std::nullopt, "QUIT");
            if (!offersPlain_) return finish(connection, mailError(kMailErrorNoLoginMechanism, "the server offers no login the device can use"));
            step_ = 2;
            std::string credentials;
            credentials.push_back('\0');
            credentials += server_.username;
            credentials.push_back('\0');
            credentials += server_.password.value_or("");
            connection.send(line("AUTH PLAIN " + common::plist::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(credentials.data()), credentials.size()))));
            return true;
        }
        if (code == "235") return finish(connection, std::nullopt, "QUIT");
        if (code == "535" || code == "534") return finish(connection, mailError(kMailErrorLoginFailed, "the server refused the user name or password"));
        return finish(connection, mailError(kMailErrorNotAMailServer, "the server's answer to the login is not SMTP"));
    }

    // Ends the conversation (saying goodbye after a success); always false.
    bool finish(ServerConnection& connection, std::optional<common::Error> error, std::string goodbye = {}) {
        if (!goodbye.empty()) connection.send(line(goodbye));
        connection.finish();
        done_ = true;
        complete(error ? common::Result<void>(common::Unexpected(std::move(*error))) : common::Result<void>());
        return false;
    }

    void complete(common::Result<void> result) {
        if (!completion_) return;
        Queue::global().async([completion = std::move(completion_), result = std::move(result)]() mutable { std::move(completion)(std::move(result)); });
    }

    const MailServer server_;
    common::Completion<void> completion_;
    int step_ = 0;
    bool offersPlain_ = false;
    bool done_ = false;
};

// IMAP and POP carry the user name and password inside a command line: a line break or NUL in
// either would end that command and start another.
bool breaksCommandLine(const MailServer& server) {
    if (server.protocol == MailProtocol::SMTP) return false;
    const auto unsafe = [](const std::string& text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; };
    return unsafe(server.username) || unsafe(server.password.value_or(""));
}

}  // namespace

void validateMailServer(MailServer server, common::Completion<void> completion) {
    if (breaksCommandLine(server)) {
        Queue::global().async([completion = std::move(completion)]() mutable {
            std::move(completion)(common::Unexpected(mailError(kMailErrorLoginFailed, "the user name or password holds a line break")));
        });
        return;
    }
    ServerConnection::Options options{.host = server.host, .port = server.port ? server.port : defaultPort(server.protocol, server.ssl), .tls = server.ssl};
    ServerConnection::start(std::move(options), std::make_shared<MailConversation>(std::move(server), std::move(completion)));
}

}  // namespace platform::accounts
