#include "common/core/Errno.h"

#include <cerrno>
#include <cstring>

namespace common {

int deviceErrno(int e) {
    if (e == EAGAIN) return 35;  // 11 is EDEADLK on the device
    if (e <= 34) return e;       // the other classic numbers agree
    switch (e) {
    case EDEADLK: return 11;
    case EAGAIN: return 35;
    case EINPROGRESS: return 36;
    case EALREADY: return 37;
    case ENOTSOCK: return 38;
    case EDESTADDRREQ: return 39;
    case EMSGSIZE: return 40;
    case EPROTOTYPE: return 41;
    case ENOPROTOOPT: return 42;
    case EPROTONOSUPPORT: return 43;
    case ESOCKTNOSUPPORT: return 44;
    case EOPNOTSUPP: return 45;  // ENOTSUP is the same number on Linux
    case EPFNOSUPPORT: return 46;
    case EAFNOSUPPORT: return 47;
    case EADDRINUSE: return 48;
    case EADDRNOTAVAIL: return 49;
    case ENETDOWN: return 50;
    case ENETUNREACH: return 51;
    case ENETRESET: return 52;
    case ECONNABORTED: return 53;
    case ECONNRESET: return 54;
    case ENOBUFS: return 55;
    case EISCONN: return 56;
    case ENOTCONN: return 57;
    case ESHUTDOWN: return 58;
    case ETOOMANYREFS: return 59;
    case ETIMEDOUT: return 60;
    case ECONNREFUSED: return 61;
    case ELOOP: return 62;
    case ENAMETOOLONG: return 63;
    case EHOSTDOWN: return 64;
    case EHOSTUNREACH: return 65;
    case ENOTEMPTY: return 66;
    case EUSERS: return 68;
    case EDQUOT: return 69;
    case ESTALE: return 70;
    case ENOLCK: return 77;
    case ENOSYS: return 78;
    case EOVERFLOW: return 84;
    case ECANCELED: return 89;
    case EIDRM: return 90;
    case ENOMSG: return 91;
    case EILSEQ: return 92;
    case ENODATA: return 93;  // a missing extended attribute
    case EBADMSG: return 94;
    case EMULTIHOP: return 95;
    case ENOLINK: return 97;
    case ENOSR: return 98;
    case ENOSTR: return 99;
    case EPROTO: return 100;
    case ETIME: return 101;
    case ENOTRECOVERABLE: return 104;
    case EOWNERDEAD: return 105;
    default: return e;
    }
}

int lastDeviceErrno() { return deviceErrno(errno); }

const char* deviceErrnoString(int device) {
    // Numbers above 34 differ between the two; find the Linux number translated to this one.
    for (int e = 1; e < 134; ++e)
        if (e != device && deviceErrno(e) == device) return std::strerror(e);
    if (device >= 0 && device <= 34 && device != 11) return std::strerror(device);
    return "Unknown error";
}

}  // namespace common
