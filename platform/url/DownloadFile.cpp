#include "platform/url/DownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/fs/DeviceRoot.h"
#include "platform/url/URLError.h"

namespace platform::url::detail {

namespace {

constexpr const char* kValidatorAttribute = "user.wrist.download-validator";
constexpr const char* kPartialSuffix = ".download";

common::Unexpected fileFailure(URLError code, const std::string& what, int error) {
    return urlFailure(code, what + ": " + common::Error::posix(error).localizedDescription(), "");
}

std::optional<std::string> readValidator(int fd) {
    char buffer[512];
    const ssize_t n = ::fgetxattr(fd, kValidatorAttribute, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// A strong entity tag, or the modification date: what If-Range may name.
std::optional<std::string> validatorOf(const Headers& headers) {
    if (auto tag = headerValue(headers, "ETag"); tag && !tag->starts_with("W/") && !tag->empty()) return tag;
    return headerValue(headers, "Last-Modified");
}

// The first byte of "Content-Range: bytes FIRST-LAST/LENGTH".
std::optional<std::uint64_t> rangeStart(const Headers& headers) {
    auto range = headerValue(headers, "Content-Range");
    if (!range || !range->starts_with("bytes ")) return std::nullopt;
    char* end = nullptr;
    const std::uint64_t first = std::strtoull(range->c_str() + 6, &end, 10);
    if (end == range->c_str() + 6 || *end != '-') return std::nullopt;
    return first;
}

}  // namespace

common::Result<DownloadFile> DownloadFile::open(const std::string& destination) {
    const std::filesystem::path path(destination);
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return urlFailure(URLError::CannotCreateFile, "a download needs a file name", "");
    auto directory = common::fs::openBeneath(path.parent_path().string(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!directory) return urlFailure(URLError::CannotCreateFile, directory.error().localizedDescription(), "");
    const std::string partial = name + kPartialSuffix;
    common::UniqueFd file(::openat(directory->get(), partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return fileFailure(URLError::CannotCreateFile, "opening " + partial, errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fileFailure(URLError::CannotCreateFile, partial + " is not a file", errno ? errno : EINVAL);
    auto validator = readValidator(file.get());
    return DownloadFile(std::move(*directory), name, std::move(file), static_cast<std::uint64_t>(st.st_size),
                        std::move(validator));
}

DownloadFile::DownloadFile(common::UniqueFd directory, std::string name, common::UniqueFd file, std::uint64_t size,
                           std::optional<std::string> validator)
    : directory_(std::move(directory)), name_(std::move(name)), file_(std::move(file)), size_(size),
      validator_(std::move(validator)) {}

std::optional<DownloadFile::ResumePoint> DownloadFile::resumePoint() const {
    // Bytes without a validator may belong to another version of the resource.
    if (size_ == 0 || !validator_) return std::nullopt;
    return ResumePoint{size_, *validator_};
}

common::Result<void> DownloadFile::startOver(const Headers& headers) {
    if (::ftruncate(file_.get(), 0) != 0 || ::lseek(file_.get(), 0, SEEK_SET) < 0)
        return fileFailure(URLError::CannotWriteToFile, "emptying the download", errno);
    size_ = 0;
    validator_ = validatorOf(headers);
    if (validator_) ::fsetxattr(file_.get(), kValidatorAttribute, validator_->data(), validator_->size(), 0);
    else ::fremovexattr(file_.get(), kValidatorAttribute);
    return {};
}

common::Result<void> DownloadFile::begin(int statusCode, const Headers& headers) {
    if (statusCode != 206) return startOver(headers);
    auto resume = resumePoint();
    if (!resume || rangeStart(headers) != resume->offset) {
        (void)startOver({});
        return urlFailure(URLError::BadServerResponse, "the server's range does not continue the download", "");
    }
    if (::lseek(file_.get(), 0, SEEK_END) < 0) return fileFailure(URLError::CannotWriteToFile, "seeking the download", errno);
    return {};
}

common::Result<void> DownloadFile::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileFailure(URLError::CannotWriteToFile, "writing the download", errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        size_ += static_cast<std::uint64_t>(n);
    }
    return {};
}

common::Result<void> DownloadFile::finish() {
    ::fremovexattr(file_.get(), kValidatorAttribute);
    if (::fsync(file_.get()) != 0) return fileFailure(URLError::CannotWriteToFile, "flushing the download", errno);
    const std::string partial = name_ + kPartialSuffix;
    if (::renameat(directory_.get(), partial.c_str(), directory_.get(), name_.c_str()) != 0)
        return fileFailure(URLError::CannotWriteToFile, "moving the download into place", errno);
    common::UniqueFd folder(::openat(directory_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) ::fsync(folder.get());
    return {};
}

}  // namespace platform::url::detail
