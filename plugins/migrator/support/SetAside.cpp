#include "plugins/migrator/support/SetAside.h"

namespace migrator {

namespace fs = std::filesystem;

SetAside::SetAside(fs::path original, const std::string& suffix)
    : original_(std::move(original)), aside_(original_.string() + suffix) {}

std::error_code SetAside::take() {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(original_, ec))) return {};
    fs::remove_all(aside_, ec);
    fs::rename(original_, aside_, ec);
    taken_ = !ec;
    return ec;
}

void SetAside::discard() {
    std::error_code ec;
    if (taken_) fs::remove_all(aside_, ec);
    taken_ = false;
}

void SetAside::restore() {
    std::error_code ec;
    if (!taken_) return;
    fs::remove_all(original_, ec);
    fs::rename(aside_, original_, ec);
    taken_ = false;
}

}  // namespace migrator
