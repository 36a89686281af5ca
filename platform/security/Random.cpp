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

std::uint32_t randomBelow(std::uint32_t bound) {
    ensureSodium();
    return randombytes_uniform(bound);
}

bool secretsEqual(const common::Bytes& a, const common::Bytes& b) {
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform::security
