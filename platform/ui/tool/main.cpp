// wrist-ui: drives an app's UI through its driver.
//   wrist-ui <bundle id> tree
//   wrist-ui <bundle id> tap <Class:keyword | @object/path | x,y> [count]
//   wrist-ui <bundle id> firm-press [x,y]
//   wrist-ui <bundle id> crown <delta> [velocity]
//   wrist-ui <bundle id> drag <x,y> <dx,dy>
//   wrist-ui <bundle id> select-row <Class:keyword> <section> <row>
//   wrist-ui <bundle id> choose-alert <title | #index>
//   wrist-ui <bundle id> render <file.png> [real | amplified | off] [amplification]
//   wrist-ui <bundle id> capture <file.png>      (the pixel-buffer layer composited, 8-bit)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fs/StateFile.h"
#include "platform/ui/Image.h"
#include "platform/ui/testing/UiClient.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: wrist-ui <bundle id> tree | tap <view> [count] | firm-press [x,y] | crown <delta> [velocity] |\n"
                         "       drag <x,y> <dx,dy> | select-row <view> <section> <row> | choose-alert <title|#index> |\n"
                         "       render <file.png> [real|amplified|off] [amplification] | capture <file.png>\n");
    return 64;
}

bool pair(const std::string& text, double& a, double& b) { return std::sscanf(text.c_str(), "%lf,%lf", &a, &b) == 2; }

template <class T>
int report(const common::Result<T>& result) {
    if (!result) {
        std::fprintf(stderr, "wrist-ui: %s\n", result.error().description().c_str());
        return 1;
    }
    if constexpr (std::is_same_v<T, bool>) std::printf("%s\n", *result ? "took" : "not taken");
    return 0;
}

int writeFile(const std::string& path, const common::Result<common::Bytes>& bytes) {
    if (!bytes) return report(bytes);
    if (auto written = common::fs::writeFileAtomically(path, *bytes, 0644); !written) return report(written);
    std::printf("%s\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    platform::ui::testing::UiClient ui(argv[1]);
    const std::string command = argv[2];
    double x = 0, y = 0, dx = 0, dy = 0;
    if (command == "tree" && argc == 3) {
        auto json = ui.treeJson();
        if (json) std::printf("%s\n", json->c_str());
        return report(json);
    }
    if (command == "tap" && (argc == 4 || argc == 5)) {
        const std::string target = argv[3];
        const unsigned count = argc == 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
        if (!target.empty() && target[0] == '@') return report(ui.tapObjectPath(target.substr(1)));
        if (pair(target, x, y)) return report(ui.tapPoint(x, y));
        return report(ui.tap(target, count));
    }
    if (command == "firm-press" && argc <= 4) {
        if (argc == 4 && pair(argv[3], x, y)) return report(ui.firmPress(std::pair{x, y}));
        return report(ui.firmPress());
    }
    if (command == "crown" && (argc == 4 || argc == 5))
        return report(ui.crown(std::atof(argv[3]), argc == 5 ? std::atof(argv[4]) : 0));
    if (command == "drag" && argc == 5 && pair(argv[3], x, y) && pair(argv[4], dx, dy)) return report(ui.drag(x, y, dx, dy));
    if (command == "select-row" && argc == 6)
        return report(ui.selectRow(argv[3], std::strtoul(argv[4], nullptr, 10), std::strtoul(argv[5], nullptr, 10)));
    if (command == "choose-alert" && argc == 4) {
        const std::string choice = argv[3];
        if (!choice.empty() && choice[0] == '#') return report(ui.chooseAlert(std::strtoul(choice.c_str() + 1, nullptr, 10)));
        return report(ui.chooseAlert(choice));
    }
    if (command == "render" && argc >= 4 && argc <= 6)
        return writeFile(argv[3], ui.render(argc >= 5 ? argv[4] : "real", argc == 6 ? std::atof(argv[5]) : 32));
    if (command == "capture" && argc == 4) {
        auto captured = ui.capture();
        if (!captured) return report(captured);
        auto image = platform::ui::Image::fromRgba(captured->width, captured->height, captured->composite8, 2);
        if (!image) return report(common::Result<void>(common::fail(common::PlatformError::Malformed, "empty capture")));
        return writeFile(argv[3], platform::ui::pngRepresentation(*image));
    }
    return usage();
}
