#pragma once
// Internal to platform_security: an OpenSSL BIO over a socket the caller owns. It reads only
// what OpenSSL asks for (with read-ahead off, one record's header, then its body), so no byte
// past a record is taken from the socket; writes never raise SIGPIPE; closing the BIO leaves
// the socket open.

#include <openssl/bio.h>

#include "common/core/Fd.h"

namespace platform::security::openssl {

BIO* newSocketBio(common::BorrowedFd socket);

}  // namespace platform::security::openssl
