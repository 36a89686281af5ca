/*
 * Answers scripted IMAP, POP or SMTP logins on loopback, so that an account check can be tested
 * against one known user and password. start() binds the listener, and the constructor launches
 * the thread that runs serve(). That thread accepts one connection at a time, does the TLS
 * handshake if asked, and answers line by line until the client quits or leaves. Tests see the
 * outcome through the atomic login and refusal counters. The destructor shuts down the listener
 * and the socket published in serving_, which makes a blocked accept or read return so that the
 * thread can be joined.
 */
#include "tests/peers/mail-servers/MailServers.h"

#include <sys/socket.h>

#include <array>
#include <optional>

#include "common/plist/Base64.h"
#include "platform/testkit/Ports.h"
#include "tests/peers/http/Connection.h"

namespace peers::mail {

namespace {

using peers::http::Stream;

// The next line from the client without its line end; none once it left.
std::optional<std::string> readLine(Stream& stream, std::string& buffered) {
    // The buffer is searched before the socket is read, because one read may bring several lines.
    // If "USER ann\r\nPASS x\r\n" arrives at once, the first call returns "USER ann" and the
    // second finds "PASS x" without reading.
    for (;;) {
        if (auto end = buffered.find("\r\n"); end != std::string::npos) {
            std::string line = buffered.substr(0, end);
            buffered.erase(0, end + 2);
            return line;
        }
        std::array<std::uint8_t, 1024> buffer{};
        auto got = stream.read(buffer);
        // A failed read and the end of the stream both end the conversation; a line still lacking
        // its "\r\n" is dropped.
        if (!got || *got == 0) return std::nullopt;
        buffered.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

// Strips the surrounding quotes and takes the character after a backslash as it stands, so "a\"b"
// becomes a"b. Text without both quotes comes back unchanged.
std::string unquoted(const std::string& text) {
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return text;
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        // The bound keeps the skip off the closing quote: a backslash right before that quote is
        // kept as an ordinary character.
        if (text[i] == '\\' && i + 2 < text.size()) ++i;
        out.push_back(text[i]);
    }
    return out;
}

// `a1 LOGIN "user" "password"`: the two strings.
std::optional<std::pair<std::string, std::string>> imapLogin(const std::string& line) {
    const std::string prefix = "a1 LOGIN ";
    if (!line.starts_with(prefix)) return std::nullopt;
    const std::string rest = line.substr(prefix.size());
    std::size_t split = std::string::npos;
    bool escaped = false;
    // Looks for the quote that closes the user name, passing over escaped ones. For "ann" "correct
    // horse" it is at index 4, so split is 5, the space, and the password string starts at 6.
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if (escaped) escaped = false;
        else if (rest[i] == '\\') escaped = true;
        else if (rest[i] == '"') {
            split = i + 1;
            break;
        }
    }
    if (split == std::string::npos || split >= rest.size()) return std::nullopt;
    return std::pair{unquoted(rest.substr(0, split)), unquoted(rest.substr(split + 1))};
}

}  // namespace

common::Result<std::unique_ptr<MailServer>> MailServer::start(MailServerOptions options) {
    TRY_ASSIGN(auto listener, platform::testkit::listenOnLoopback());
    return std::unique_ptr<MailServer>(new MailServer(std::move(options), std::move(listener.socket), listener.port));
}

MailServer::MailServer(MailServerOptions options, common::UniqueFd listener, std::uint16_t port)
    : options_(std::move(options)), listener_(std::move(listener)), port_(port), thread_([this] { serve(); }) {}

MailServer::~MailServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (const int socket = serving_.load(); socket >= 0) ::shutdown(socket, SHUT_RDWR);
    // The join must come before the members are destroyed, since serve() uses the options, the
    // authority and the counters.
    thread_.join();
}

void MailServer::serve() {
    platform::security::TlsConfiguration tls;
    tls.role = platform::security::TlsRole::Server;
    tls.identity = authority_.issueServer();
    for (;;) {
        common::UniqueFd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // accept4 fails once the destructor has shut the listener down, and this is how the thread
        // ends.
        if (!socket.valid()) return;
        // Lets the destructor reach a connection that is blocked in a read. It goes back to -1
        // before the socket closes, because the descriptor number may be reused afterwards.
        serving_ = socket.get();
        std::unique_ptr<platform::security::TlsStream> secure;
        if (options_.tls) {
            auto made = platform::security::TlsStream::create(socket.borrow(), tls);
            // A failed handshake counts as neither a login nor a refusal, and the next client is
            // served.
            if (!made || !(*made)->handshake()) {
                serving_ = -1;
                continue;
            }
            secure = std::move(*made);
        }
        Stream stream(socket.borrow(), std::move(secure));
        std::string buffered;
        auto refuse = [&](std::string_view reply) {
            // Counted before the reply is written, so a test that has read the refusal also finds
            // it in refusals(). The login branches keep the same order.
            ++refusals_;
            (void)stream.write(reply);
        };
        switch (options_.protocol) {
        case Protocol::IMAP: {
            (void)stream.write("* OK IMAP4rev1 ready\r\n");
            // The replies carry fixed tags, so the client must use a1 for LOGIN and a2 for LOGOUT.
            // Any other line is refused and counted, but the connection stays open for another
            // try.
            while (auto line = readLine(stream, buffered)) {
                if (line->starts_with("a2 LOGOUT")) {
                    (void)stream.write("* BYE\r\na2 OK LOGOUT completed\r\n");
                    break;
                }
                auto login = imapLogin(*line);
                if (login && login->first == options_.username && login->second == options_.password) {
                    ++logins_;
                    (void)stream.write("a1 OK LOGIN completed\r\n");
                } else {
                    refuse("a1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
                }
            }
            break;
        }
        case Protocol::POP: {
            (void)stream.write("+OK POP3 ready\r\n");
            std::string user;
            while (auto line = readLine(stream, buffered)) {
                if (line->starts_with("USER ")) {
                    // A wrong name is not refused yet; it is judged together with the password at
                    // PASS.
                    user = line->substr(5);
                    (void)stream.write("+OK\r\n");
                } else if (line->starts_with("PASS ")) {
                    if (user == options_.username && line->substr(5) == options_.password) {
                        ++logins_;
                        (void)stream.write("+OK logged in\r\n");
                    } else {
                        refuse("-ERR invalid credentials\r\n");
                    }
                } else {
                    (void)stream.write("+OK bye\r\n");
                    break;
                }
            }
            break;
        }
        case Protocol::SMTP: {
            (void)stream.write("220 localhost ESMTP ready\r\n");
            while (auto line = readLine(stream, buffered)) {
                if (line->starts_with("EHLO ")) {
                    (void)stream.write("250-localhost\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n");
                } else if (line->starts_with("AUTH PLAIN ")) {
                    // A PLAIN response is an authorization identity, a NUL, the user, a NUL and
                    // the password. With the first part left out, the default options give 1 + 3 +
                    // 1 + 13 = 18 bytes, starting with the NUL.
                    const std::string expected = std::string(1, '\0') + options_.username + std::string(1, '\0') + options_.password;
                    auto decoded = common::plist::base64Decode(line->substr(11));
                    if (decoded && std::string(decoded->begin(), decoded->end()) == expected) {
                        ++logins_;
                        (void)stream.write("235 2.7.0 Authentication successful\r\n");
                    } else {
                        refuse("535 5.7.8 Authentication credentials invalid\r\n");
                    }
                } else {
                    (void)stream.write("221 bye\r\n");
                    break;
                }
            }
            break;
        }
        }
        serving_ = -1;
    }
}

}  // namespace peers::mail
