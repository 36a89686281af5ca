#pragma once
// Tests: parallel patches in the directory patch's format (DirectoryPatch.h), member by
// member, hostile names included.

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/value/Value.h"

namespace platform::parallelpatch::testing {

class ParallelPatchBuilder {
public:
    ParallelPatchBuilder& remove(const std::vector<std::string>& paths);
    ParallelPatchBuilder& file(const std::string& path, std::string_view content, mode_t mode = 0644);
    ParallelPatchBuilder& directory(const std::string& path, mode_t mode = 0755);
    ParallelPatchBuilder& link(const std::string& path, const std::string& target);
    ParallelPatchBuilder& patch(const std::string& path, const common::Bytes& bsdiff);
    // A regular-file member named exactly `name`.
    ParallelPatchBuilder& member(const std::string& name, const common::Bytes& content);
    // The pax archive.
    common::Bytes build() const;

private:
    struct Member {
        std::string name;
        common::Bytes content;
        mode_t type;
        mode_t mode;
        std::string target;
    };
    std::vector<Member> members_;
};

}  // namespace platform::parallelpatch::testing
