#include "platform/bundle/ResourceCache.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "common/fs/FileStamp.h"
#include "common/plist/PropertyList.h"

namespace platform::bundle {

namespace {

template <class T>
class StampedCache {
public:
    // The entry for `path` when its stamp still holds, else what `read` makes of it now.
    template <class Read>
    T get(const std::filesystem::path& path, Read&& read) {
        auto stamp = common::fs::stampOf(path);
        if (!stamp) return read(common::fs::FileStamp{});
        {
            std::lock_guard lock(mutex_);
            if (auto it = entries_.find(path); it != entries_.end() && stamp->unchangedSince(it->second.stamp))
                return it->second.value;
        }
        T value = read(*stamp);
        std::lock_guard lock(mutex_);
        entries_.insert_or_assign(path, Entry{*stamp, value});
        return value;
    }

private:
    struct Entry {
        common::fs::FileStamp stamp;
        T value;
    };
    std::mutex mutex_;
    std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace

std::vector<std::string> cachedLocalizations(const std::filesystem::path& bundle) {
    static auto* const cache = new StampedCache<std::vector<std::string>>();
    return cache->get(bundle, [&](const common::fs::FileStamp&) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(bundle, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".lproj" && name != "Base.lproj" && entry.is_directory(ec))
                names.push_back(name.substr(0, name.size() - 6));
        }
        std::sort(names.begin(), names.end());
        return names;
    });
}

std::shared_ptr<const common::Dictionary> cachedStringsTable(const std::filesystem::path& file) {
    static auto* const cache = new StampedCache<std::shared_ptr<const common::Dictionary>>();
    return cache->get(file, [&](const common::fs::FileStamp& stamp) -> std::shared_ptr<const common::Dictionary> {
        if (!stamp.isRegularFile()) return nullptr;
        auto contents = common::plist::readFile(file);
        if (!contents || !contents->isDictionary()) return nullptr;
        return std::make_shared<const common::Dictionary>(std::move(*contents->dictionary()));
    });
}

}  // namespace platform::bundle
