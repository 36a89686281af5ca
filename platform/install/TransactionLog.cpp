#include "platform/install/TransactionLog.h"

#include <unistd.h>

#include "common/value/Value.h"
#include "platform/simfeed/Feed.h"

namespace platform::install {

namespace {
constexpr std::string_view kFeed = "install-transaction-log";
}

void TransactionLog::logStep(std::uint64_t operationType, std::uint64_t party, std::uint64_t phase, bool success,
                             const std::string& bundleID, const std::string& description) {
    common::Value r{common::Dictionary{}};
    r.set("OperationType", common::Value::int64(static_cast<std::int64_t>(operationType)));
    r.set("Party", common::Value::int64(static_cast<std::int64_t>(party)));
    r.set("Phase", common::Value::int64(static_cast<std::int64_t>(phase)));
    r.set("Success", common::Value(success));
    r.set("BundleID", common::Value(bundleID));
    r.set("Description", common::Value(description));
    r.set("Pid", common::Value::int64(::getpid()));
    (void)simfeed::append(kFeed, r);
}

common::Result<std::vector<TransactionStep>> TransactionLog::steps() {
    TRY_ASSIGN(std::vector<common::Value> records, simfeed::records(kFeed));
    std::vector<TransactionStep> out;
    for (const common::Value& r : records) {
        const auto number = [&](std::string_view key) {
            const common::Value* v = r.find(key);
            return static_cast<std::uint64_t>(v ? v->asInt64().value_or(0) : 0);
        };
        const auto text = [&](std::string_view key) {
            const common::Value* v = r.find(key);
            return std::string(v ? v->stringOr("") : "");
        };
        out.push_back({number("OperationType"), number("Party"), number("Phase"), r.boolAt("Success") == true,
                       text("BundleID"), text("Description"), static_cast<std::int64_t>(number("Pid"))});
    }
    return out;
}

}  // namespace platform::install
