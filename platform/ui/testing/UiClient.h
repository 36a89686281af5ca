#pragma once
// The UI driver's client (tests and wrist-ui): one app's driver, reached by its bundle
// identifier. Every call waits for the app's answer.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/ipc/Connection.h"

namespace platform::ui::testing {

struct Capture {
    std::uint64_t surface = 0;
    std::size_t width = 0, height = 0, bytesPerRow = 0;
    common::Bytes frame;
    std::vector<float> beneath, composite;
    common::Bytes composite8;
};

class UiClient {
public:
    explicit UiClient(std::string bundleIdentifier);
    ~UiClient();

    common::Result<common::Value> tree();
    // As JSON (data as base64).
    common::Result<std::string> treeJson();
    // Taps "Class:keyword" (a keyword view or an automation block).
    common::Result<bool> tap(const std::string& viewPath, unsigned count = 1);
    common::Result<bool> tapObjectPath(const std::string& objectPath);
    common::Result<bool> tapPoint(double x, double y);
    common::Result<bool> firmPress(std::optional<std::pair<double, double>> point = std::nullopt);
    common::Result<bool> crown(double delta, double velocity = 0);
    common::Result<bool> drag(double x, double y, double dx, double dy);
    common::Result<void> selectRow(const std::string& viewPath, std::size_t section, std::size_t row);
    // The same for the table that holds the view at `objectPath` (a cell of it, say).
    common::Result<void> selectRowAtObjectPath(const std::string& objectPath, std::size_t section, std::size_t row);
    common::Result<void> chooseAlert(const std::string& title);
    common::Result<void> chooseAlert(std::size_t index);
    common::Result<Capture> capture(std::optional<std::string> objectPath = std::nullopt);
    // "real", "amplified" or "off".
    common::Result<common::Bytes> render(const std::string& pixelBuffers = "real", double amplification = 32);

    // Any request (UiDriverProtocol.h); the reply's body.
    common::Result<common::Value> request(common::Dictionary body);

private:
    ipc::Connection connection_;
};

// The first node of a tree (from UiClient::tree(), or a node of one: itself, then its windows
// and views depth first) that `match` accepts; null when none does.
const common::Value* findNodeWhere(const common::Value& tree, const std::function<bool(const common::Value&)>& match);
// A node of a tree by class and keyword; null when absent.
const common::Value* findNode(const common::Value& tree, const std::string& className, const std::string& keyword = {});
// The "Stack" of the tree as class names.
std::vector<std::string> navigationStack(const common::Value& tree);

}  // namespace platform::ui::testing
