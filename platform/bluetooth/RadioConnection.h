#pragma once
// A wrist process's connection to the broker's Bluetooth radio: requests wait for their answer
// (from any thread: the broker's events run on the connection's own queue meanwhile), and each
// radio event is handed, by name, to the handler on that queue.

#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Connection.h"

namespace platform::bluetooth {

class RadioConnection {
public:
    using EventHandler = common::RepeatingCallback<void(const std::string& event, const common::Value& body)>;
    RadioConnection(std::string_view label, EventHandler handler);
    ~RadioConnection();
    RadioConnection(const RadioConnection&) = delete;
    RadioConnection& operator=(const RadioConnection&) = delete;

    // The reply's body, or the radio's error.
    common::Result<common::Value> request(std::string_view name, common::Dictionary fields = {}) const;

private:
    ipc::Connection connection_;
};

}  // namespace platform::bluetooth
