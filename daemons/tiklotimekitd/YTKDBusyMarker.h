#pragma once
// Busy markers: named operating-system transactions that keep the daemon from being ended
// while work is queued. Markers of one name nest (a stack per name); ending one keeps the
// process alive 30 more seconds through a "<name>--30s-extension" transaction. Every open
// transaction is counted (openTransactionCount) in place of the framework's jetsam monitor.
//
// Both calls run synchronously on the marker queue, so they may be called from any queue but
// that one.

#include <cstdint>
#include <string_view>

#include "common/core/Callback.h"

namespace platform {
class Queue;
}

namespace tiklotimekitd {

// YTKDBeginBusyMarker / YTKDBeginTransaction.
void YTKDBeginBusyMarker(std::string_view label, std::string_view suffix = {});
// YTKDEndBusyMarker / YTKDEndTransaction; an end without a begin logs the imbalance.
void YTKDEndBusyMarker(std::string_view label, std::string_view suffix = {});

inline void YTKDBeginTransaction(std::string_view name) { YTKDBeginBusyMarker(name); }
inline void YTKDEndTransaction(std::string_view name) { YTKDEndBusyMarker(name); }

// Queues `work` on `queue` inside a marker of `name`: begun now, ended after the work ran.
void YTKDAsyncWithBusyMarker(const platform::Queue& queue, std::string_view name, common::OnceCallback<void()> work);

// Markers and extensions open now.
std::int64_t openTransactionCount();

}  // namespace tiklotimekitd
