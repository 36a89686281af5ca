#include "platform/parallelpatch/testing/ParallelPatchBuilder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>

namespace platform::parallelpatch::testing {

ParallelPatchBuilder& ParallelPatchBuilder::remove(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) list += path + "\n";
    return member("remove", common::Bytes(list.begin(), list.end()));
}

ParallelPatchBuilder& ParallelPatchBuilder::file(const std::string& path, std::string_view content, mode_t mode) {
    members_.push_back({"files/" + path, common::Bytes(content.begin(), content.end()), S_IFREG, mode, ""});
    return *this;
}

ParallelPatchBuilder& ParallelPatchBuilder::directory(const std::string& path, mode_t mode) {
    members_.push_back({"files/" + path, {}, S_IFDIR, mode, ""});
    return *this;
}

ParallelPatchBuilder& ParallelPatchBuilder::link(const std::string& path, const std::string& target) {
    members_.push_back({"files/" + path, {}, S_IFLNK, 0777, target});
    return *this;
}

ParallelPatchBuilder& ParallelPatchBuilder::patch(const std::string& path, const common::Bytes& bsdiff) {
    return member("patches/" + path, bsdiff);
}

ParallelPatchBuilder& ParallelPatchBuilder::member(const std::string& name, const common::Bytes& content) {
    members_.push_back({name, content, S_IFREG, 0644, ""});
    return *this;
}

common::Bytes ParallelPatchBuilder::build() const {
    common::Bytes out;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    const auto append = [](archive*, void* data, const void* bytes, size_t size) -> la_ssize_t {
        auto* to = static_cast<common::Bytes*>(data);
        to->insert(to->end(), static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size);
        return static_cast<la_ssize_t>(size);
    };
    if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK) return {};
    for (const Member& m : members_) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), m.name.c_str());
        archive_entry_set_filetype(entry.get(), m.type);
        archive_entry_set_perm(entry.get(), m.mode);
        if (m.type == S_IFLNK) archive_entry_set_symlink(entry.get(), m.target.c_str());
        archive_entry_set_size(entry.get(), m.type == S_IFREG ? static_cast<la_int64_t>(m.content.size()) : 0);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) return {};
        if (m.type == S_IFREG && !m.content.empty() &&
            archive_write_data(writer.get(), m.content.data(), m.content.size()) != static_cast<la_ssize_t>(m.content.size()))
            return {};
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return {};
    return out;
}

}  // namespace platform::parallelpatch::testing
