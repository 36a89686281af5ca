#include "libs/holletcontainer/HLTPropertyList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace hollet {

common::Result<void> writeDictionaryToURL(const common::Dictionary& dictionary, const std::string& path, unsigned options) {
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeBinary(common::Value(dictionary)));
    const auto host = common::fs::hostPath(path);
    std::optional<common::fs::ProtectionClass> protection;
    if (options & kWriteFileProtectionNone) protection = common::fs::ProtectionClass::None;
    if (options & kWriteAtomic) return common::fs::writeFileAtomically(host, bytes, 0644, protection);
    return common::fs::writeNewFile(host, bytes, 0644, protection);
}

common::Result<common::Dictionary> dictionaryWithContentsOfURL(const std::string& path) {
    TRY_ASSIGN(common::Bytes bytes, common::fs::readFile(common::fs::hostPath(path), std::size_t(64) << 20));
    auto value = common::plist::read(bytes);
    if (!value || !value->dictionary())
        return common::fail(std::string(common::kPlatformErrorDomain), kPropertyListFormatError,
                            "The data at " + path + " is not a property-list dictionary");
    return std::move(*value->dictionary());
}

bool containsDotDotPathComponents(std::string_view path) {
    for (const std::string& c : pathComponents(path))
        if (c == "..") return true;
    return false;
}

std::string urlByAppending(std::string_view base, std::string_view component) {
    std::string out(base);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    std::string_view rest = component;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return out;
    if (out != "/") out += '/';
    out += rest;
    return out;
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path == "/") return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string pathExtension(std::string_view path) {
    const std::string last = lastPathComponent(path);
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    return last.substr(dot + 1);
}

std::string deletingPathExtension(std::string_view path) {
    const std::string extension = pathExtension(path);
    std::string out(path);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (extension.empty()) return out;
    out.resize(out.size() - extension.size() - 1);
    return out;
}

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> out;
    if (path.starts_with('/')) out.emplace_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        auto next = path.find('/', at);
        if (next == std::string_view::npos) next = path.size();
        if (next > at) out.emplace_back(path.substr(at, next - at));
        at = next + 1;
    }
    return out;
}

}  // namespace hollet
