#pragma once
// A shared library loaded at run time by its device path, and its entry points by name: for
// platform libraries a program uses when they are there and does without when not.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace common {

class RuntimeLibrary {
public:
    // None when the library is absent or cannot be loaded.
    static std::optional<RuntimeLibrary> open(std::string_view devicePath);
    // The entry point, or null when the library has none of that name.
    template <class Function>
    Function* entryPoint(const char* name) const {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    explicit RuntimeLibrary(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    void* symbol(const char* name) const;
    std::shared_ptr<void> handle_;
};

}  // namespace common
