// A local client of the reverse proxy for tests, a process of its own so that it can hold the
// entitlements the test gives it. Once it has read a line (the test's go) it connects to the
// Unix socket at its argument's host path and prints "connected" (or "error <text>"); then,
// for each line on its standard input:
//   send <hex>   writes the bytes                        prints "sent"
//   read <n>     reads n bytes, waiting for all of them   prints "read <hex>", or "eof <hex>"
//
//   reverse-proxy-local-client /tmp/root/private/var/run/com.tamsor.OberinReverseProxy.socks

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string bytesOf(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    std::string line;
    if (argc != 2 || !std::getline(std::cin, line)) return 2;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        say(std::string("error ") + std::strerror(errno));
        return 1;
    }
    say("connected");
    while (std::getline(std::cin, line)) {
        if (line.starts_with("send ")) {
            const std::string bytes = bytesOf(line.substr(5));
            const bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
            say(sent ? "sent" : std::string("error ") + std::strerror(errno));
        } else if (line.starts_with("read ")) {
            std::string got(std::stoul(line.substr(5)), '\0');
            std::size_t have = 0;
            while (have < got.size()) {
                const ssize_t n = ::recv(fd, got.data() + have, got.size() - have, 0);
                if (n <= 0) break;
                have += static_cast<std::size_t>(n);
            }
            const bool whole = have == got.size();
            got.resize(have);
            say((whole ? "read " : "eof ") + hexOf(got));
        }
    }
    return 0;
}
