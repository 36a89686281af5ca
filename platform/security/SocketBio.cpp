/*
 * Lets OpenSSL read and write a non-blocking socket that belongs to someone else. The descriptor
 * is kept in the BIO's data pointer, and no destroy callback is set, so freeing the BIO does not
 * close it. A call that would block sets a retry flag, which SSL_get_error later reports as a
 * want.
 */
#include "platform/security/SocketBio.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::security::openssl {

namespace {

int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS; }

int socketRead(BIO* bio, char* buffer, int length) {
    // A retry flag left from an earlier call would make an end of stream or a real error look like
    // a want.
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::recv(socketOf(bio), buffer, static_cast<std::size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && wouldBlock(errno)) BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

int socketWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    ssize_t n;
    do {
        n = ::send(socketOf(bio), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && wouldBlock(errno)) BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

long socketControl(BIO*, int command, long, void*) {
    // Writes go straight to the socket, so there is never anything to flush.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socketCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    // Built once, on first use, and shared by all these BIOs; it is kept for the life of the
    // process.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "borrowed socket");
        BIO_meth_set_read(m, socketRead);
        BIO_meth_set_write(m, socketWrite);
        BIO_meth_set_ctrl(m, socketControl);
        BIO_meth_set_create(m, socketCreate);
        return m;
    }();
    return method;
}

}  // namespace

BIO* newSocketBio(common::BorrowedFd socket) {
    BIO* bio = BIO_new(socketMethod());
    if (bio) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket.get())));
    return bio;
}

}  // namespace platform::security::openssl
