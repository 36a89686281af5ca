#pragma once
// Tests: installs the alternate-app stand-in (standin/main.cpp) as the app with an identifier,
// with a script of what each launch does, and reads back its launches.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/systemapps/AlternateSystemApp.h"

namespace platform::systemapps::testing {

inline std::filesystem::path appFolder(const std::string& name) {
    return common::fs::hostPath(std::string(kApplicationsDirectory) + "/" + name + ".app");
}

// `standIn` is the built stand-in program (WRIST_ALTERNATE_APP_STANDIN in tests).
inline bool installStandInApp(const std::string& standIn, const std::string& identifier, const std::string& name,
                              const std::vector<std::string>& script) {
    const auto folder = appFolder(name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::copy_file(standIn, folder / name, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    ::chmod((folder / name).c_str(), 0755);
    common::Value info(common::Dictionary{{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", name}});
    auto bytes = common::plist::write(info, common::plist::Format::Xml);
    if (!bytes) return false;
    std::ofstream(folder / "Info.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    std::ofstream out(folder / "script");
    for (const std::string& line : script) out << line << "\n";
    return true;
}

// The script line of each launch so far.
inline std::vector<std::string> launches(const std::string& name) {
    std::vector<std::string> lines;
    std::ifstream in(appFolder(name) / "launches.log");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace platform::systemapps::testing
