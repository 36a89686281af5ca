#pragma once
// Blocks registered under a view path ("<Class>:<view keyword>") for UI automation: each path
// holds blocks by button keyword. The UI driver's tap on "<Class>:<keyword>" runs the block of a
// path of that class holding the keyword, before it looks for a view with the keyword.

#include <functional>
#include <map>
#include <string>

namespace platform::ui {

class ViewPathActions {
public:
    using Block = std::function<void()>;
    static ViewPathActions& shared();

    // Replaces the blocks of `viewPath`.
    void setBlocks(const std::string& viewPath, std::map<std::string, Block> blocks);
    void removeBlocks(const std::string& viewPath);
    // The block for `keyword` under any view path of `className`; empty when none.
    Block find(const std::string& className, const std::string& keyword) const;
    std::map<std::string, std::map<std::string, Block>> all() const { return paths_; }

private:
    std::map<std::string, std::map<std::string, Block>> paths_;
};

}  // namespace platform::ui
