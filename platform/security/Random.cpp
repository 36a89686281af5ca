#include "platform/security/Random.h"

#include <sodium.h>

#include <stdexcept>

namespace platform::security {

namespace {
void ensureSodium() {
    // sodium_init is idempotent and thread-safe; it fails only when no entropy source exists.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("no secure random source");
}
}  // namespace

common::Bytes randomBytes(std::size_t count) {
    ensureSodium();
    common::Bytes out(count);
    randombytes_buf(out.data(), out.size());
    return out;
}

}  // namespace platform::security
