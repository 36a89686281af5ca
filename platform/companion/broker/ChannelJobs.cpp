/*
 * Builds the table from channel name to serving job that the broker consults when a message has no
 * receiver. It reads the property lists in two daemon folders, in sorted order within each, and
 * gives every named channel its own copy of the job's details.
 */
#include "platform/companion/broker/ChannelJobs.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/companion/CompanionProtocol.h"

namespace platform::companion {

namespace {

const common::Log kChannelJobsLog{"com.tamsor.platform.companiond", "jobs"};

// The order counts before any file name: a job in the first folder keeps a channel that a job in
// the second also claims.
constexpr std::string_view kJobFolders[] = {"/System/Library/ZideveDaemons", "/Library/ZideveDaemons"};

}  // namespace

std::map<std::string, ChannelJob> loadChannelJobs() {
    std::map<std::string, ChannelJob> jobs;
    for (std::string_view folder : kJobFolders) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // A folder that cannot be opened sets `ec` and gives an empty loop instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(folder), ec))
            if (entry.path().extension() == ".plist") files.push_back(entry.path());
        // Directory order is unspecified; sorting makes the same job win on every run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            auto definition = common::plist::readFile(file);
            if (!definition) {
                kChannelJobsLog.error("Skipping job file %{public}s: %@", file.string(), definition.error());
                continue;
            }
            const common::Array* channels = definition->arrayAt(protocol::kJobChannelsKey);
            const std::string* label = definition->stringAt("Label");
            // A job without channels or without a label is passed over without a log entry.
            if (!channels || !label) continue;
            ChannelJob job{*label, {}, false, {}};
            if (const std::string* notification = definition->stringAt(protocol::kJobLaunchNotificationKey)) job.launchNotification = *notification;
            if (const auto* services = definition->dictionaryAt("MachServices"))
                for (const auto& [name, value] : *services) job.machServices.push_back(name);
            std::set<std::string> protectedChannels;
            if (const common::Array* listed = definition->arrayAt(protocol::kJobProtectedChannelsKey))
                for (const auto& channel : *listed)
                    if (const auto* name = channel.string()) protectedChannels.insert(*name);
            for (const auto& channel : *channels) {
                const auto* name = channel.string();
                if (!name) continue;
                ChannelJob entry = job;
                entry.isProtected = protectedChannels.contains(*name);
                // emplace leaves an existing entry alone, which is what lets the first claim win.
                jobs.emplace(*name, std::move(entry));
            }
        }
    }
    return jobs;
}

}  // namespace platform::companion
