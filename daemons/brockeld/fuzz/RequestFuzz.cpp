// Serves one connection over arbitrary framed input, as a USB host or a local client.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/brockeld/BrockelConn.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    static common::testing::TempDeviceRoot root;
    static brockeld::testing::FakePlatform platform;
    static brockeld::data_ark* store = brockeld::lockstart_local(platform);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int buffer = 1 << 20;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    (void)!::write(fds[0], data + 1, size - 1);
    ::shutdown(fds[0], SHUT_WR);
    {
        const int type = data[0] & 1 ? brockeld::kConnLocal : brockeld::kConnUSB;
        brockeld::testing::ServedConnection served(store, &platform, type, fds[1], common::Dictionary{}, false, 10);
    }
    ::close(fds[0]);
    return 0;
}
