#include "daemons/CallLogFerry/Vaporel.h"

namespace calllogferry {

namespace {

std::string hexOf(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 15]);
    }
    return out;
}

}  // namespace

void CHPushConnectionDelegate::didReceiveToken(const common::Bytes& token, const std::string& topic, const std::string& identifier) {
    logHandle().log("received push token %{private}s for %{public}s:%{public}s", hexOf(token), topic, identifier);
}

void CHPushConnectionDelegate::didReceivePublicToken(const common::Bytes& token) {
    logHandle().log("received public push token %{private}s", hexOf(token));
}

void CHPushConnectionDelegate::didReceiveIncomingMessage(const std::string& topic) {
    logHandle().log("Received push message for topic %{public}s", topic);
}

}  // namespace calllogferry
