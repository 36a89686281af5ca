/*
 * Counts the live transactions and creates or removes the keep-alive marker as the count leaves or
 * reaches zero. Constructor and destructor do both on one serial queue, so the marker cannot be
 * removed by one thread while another starts the first transaction. Marker failures are logged and
 * do not stop the work.
 */
#include "daemons/tiklophotosd/utilities/YPTOTransaction.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "platform/dispatch/Queue.h"

namespace tiklophotosd {

namespace {

// The tally and the marker change together, one at a time.
const platform::Queue& tallyQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.tiklophotosd.transactions");
    return queue;
}
std::uint64_t gTransactionCount = 0;  // on tallyQueue()

// Looks at the entry itself without following a link, so a dangling link counts as present; a path
// that cannot be examined counts as absent.
bool somethingAt(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

YPTOTransaction::YPTOTransaction(std::string description, std::optional<common::Dictionary> userInfo, std::shared_ptr<const void> context)
    : description_(std::move(description)), userInfo_(std::move(userInfo)), context_(std::move(context)) {
    tallyQueue().sync([this] {
        // The marker is made before the count rises from 0 to 1; later transactions find it there.
        if (gTransactionCount == 0) createKeepAliveFile();
        ++gTransactionCount;
        // Runs on tallyQueue(), so description() must not call count(), which would wait on the
        // same queue.
        kAppLog.debug("Transaction count: %lu created: %@", gTransactionCount, *this);
    });
}

YPTOTransaction::~YPTOTransaction() {
    tallyQueue().sync([this] {
        // With two alive, the first to end takes 2 to 1 and keeps the marker; the second finds 1
        // and deletes it. The member transaction_ is released after this body, so the process's
        // transaction still covers the deletion.
        if (gTransactionCount == 1) deleteKeepAliveFile();
        if (gTransactionCount > 0) --gTransactionCount;
        kAppLog.debug("Transaction count: %lu destroyed: %@", gTransactionCount, *this);
    });
}

std::uint64_t YPTOTransaction::count() {
    return tallyQueue().syncValue([] { return gTransactionCount; });
}

void YPTOTransaction::setNeedsMoreTime() const { kAppLog.log("Transaction needs more time: %@", description_); }

std::string YPTOTransaction::description() const {
    return "<YPTOTransaction> (" + description_ + ") (" + (userInfo_ ? common::Value(*userInfo_).description() : std::string("(null)")) + ")";
}

// Does not touch the count or take the queue; the constructor calls it from there.
void YPTOTransaction::createKeepAliveFile() {
    kAppLog.debug("%s (%s:%d)", __func__, __FILE__, __LINE__);
    const auto marker = common::fs::hostPath(kKeepAliveFile);
    if (somethingAt(marker)) return;
    if (auto made = common::fs::makeDirectories(common::fs::hostPath(kKeepAliveDirectory)); !made) {
        kAppLog.error("Could not create directory %{public}s: %@", kKeepAliveDirectory, made.error());
        return;
    }
    if (auto written = common::fs::writeFileAtomically(marker, std::string_view(), 0644); !written)
        kAppLog.error("Could not create KeepAlive file: %@", written.error());
}

void YPTOTransaction::deleteKeepAliveFile() {
    kAppLog.debug("%s (%s:%d)", __func__, __FILE__, __LINE__);
    const auto marker = common::fs::hostPath(kKeepAliveFile);
    if (!somethingAt(marker)) return;
    std::error_code ec;
    // A marker that vanished after the check above is not an error, since the aim is that none is
    // left.
    if (!std::filesystem::remove(marker, ec) && ec && ec != std::errc::no_such_file_or_directory)
        kAppLog.error("Could not delete KeepAlive file: %@", common::Error::posix(ec.value(), ec.message()));
}

}  // namespace tiklophotosd
