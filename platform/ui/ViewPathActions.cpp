/*
 * Keeps one process-wide table from view path to blocks by keyword. Registration and removal are
 * checked to be on the main thread, while lookup scans the paths by class prefix and hands back a
 * copy of the block.
 */
#include "platform/ui/ViewPathActions.h"

#include "platform/ui/MainThreadChecks.h"

namespace platform::ui {

ViewPathActions& ViewPathActions::shared() {
    static ViewPathActions* actions = new ViewPathActions;  // lives through static destruction
    return *actions;
}

void ViewPathActions::setBlocks(const std::string& viewPath, std::map<std::string, Block> blocks) {
    checkMainThread("automation blocks");
    paths_[viewPath] = std::move(blocks);
}

void ViewPathActions::removeBlocks(const std::string& viewPath) {
    checkMainThread("automation blocks");
    paths_.erase(viewPath);
}

ViewPathActions::Block ViewPathActions::find(const std::string& className, const std::string& keyword) const {
    // The colon is part of the prefix so that a class "List" does not match a path such as
    // "ListRow:main".
    const std::string prefix = className + ":";
    // Paths come in sorted order, so when several of one class hold the keyword, the first in that
    // order wins.
    for (const auto& [path, blocks] : paths_) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        if (auto it = blocks.find(keyword); it != blocks.end()) return it->second;
    }
    return {};
}

}  // namespace platform::ui
