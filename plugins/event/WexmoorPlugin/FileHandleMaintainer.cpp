#include "FileHandleMaintainer.h"

#include "platform/ipc/FileDescriptor.h"

namespace wexmoor {

MaintainedFileHandle::MaintainedFileHandle(common::Value descriptor, bool launchOwnerWhenReadable,
                                           bool isNetworkAgentRegistration)
    : descriptor_(std::move(descriptor)),
      launchOwnerWhenReadable_(launchOwnerWhenReadable),
      isNetworkAgentRegistration_(isNetworkAgentRegistration) {}

MaintainedFileHandle::~MaintainedFileHandle() { clearReadabilityHandler(); }

common::BorrowedFd MaintainedFileHandle::handle() const {
    return platform::ipc::fileDescriptorIn(descriptor_)->borrow();
}

common::Value MaintainedFileHandle::entry() const {
    common::Value entry{common::Dictionary{}};
    entry.set(std::string(kHandleKey), descriptor_);
    entry.set(std::string(kLaunchOwnerWhenReadableKey), launchOwnerWhenReadable_);
    if (isNetworkAgentRegistration_) entry.set(std::string(kHandleKindKey), std::string(kNetworkAgentRegistrationKind));
    return entry;
}

std::string MaintainedFileHandle::description() const {
    return (isNetworkAgentRegistration_ ? "network agent registration " : "file handle ") + descriptor_.description();
}

void MaintainedFileHandle::setReadabilityHandler(platform::Queue queue, platform::Source::Handler handler) {
    clearReadabilityHandler();
    readable_ = platform::Source::read(handle(), std::move(queue));
    readable_.setEventHandler(std::move(handler));
    // The source watches the descriptor until its cancellation is through; keep the file open till then.
    readable_.setCancelHandler([keep = descriptor_] {});
    readable_.activate();
}

void MaintainedFileHandle::clearReadabilityHandler() {
    if (readable_) readable_.cancel();
    readable_ = platform::Source();
}

void FileHandleMaintainer::resetFileHandlesFromEvent(const common::Value& descriptor) {
    checker_.assertCurrent();
    handles_.clear();
    const common::Array* entries = descriptor.arrayAt(kFileHandlesKey);
    for (const common::Value& entry : entries ? *entries : common::Array{}) {
        const common::Value* handle = entry.find(kHandleKey);
        if (!handle || !platform::ipc::fileDescriptorIn(*handle)) continue;
        const std::string* kind = entry.stringAt(kHandleKindKey);
        handles_.push_back(std::make_unique<MaintainedFileHandle>(
            *handle, entry.boolAt(kLaunchOwnerWhenReadableKey).value_or(false), kind && *kind == kNetworkAgentRegistrationKind));
    }
}

common::Value FileHandleMaintainer::createEvent() const {
    checker_.assertCurrent();
    common::Array entries;
    for (const auto& handle : handles_) entries.push_back(handle->entry());
    return common::Value(common::Dictionary{{std::string(kFileHandlesKey), common::Value(std::move(entries))}});
}

void FileHandleMaintainer::iterateFileHandles(const std::function<void(MaintainedFileHandle&)>& block) {
    checker_.assertCurrent();
    for (const auto& handle : handles_) block(*handle);
}

}  // namespace wexmoor
