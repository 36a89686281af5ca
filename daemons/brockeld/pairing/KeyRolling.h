#pragma once
// Key rolling after an upgrade. Device certificates that hosts got from a release before
// "4.2" are not kept: on the first start after such an upgrade every pair record, refusal and
// escrow record goes and a new pairing key is made, unless a host paired under the automation
// root (that device must stay reachable to its automation). The release the store last saw is
// "DarkProductVersion"; none counts as an old release.

#include <string_view>

namespace brockeld {

struct brockel_platform;
struct data_ark;

inline constexpr std::string_view kDarkProductVersionKey = "DarkProductVersion";
inline constexpr std::string_view kFirstKeptRelease = "4.2";

// False only when the automation root cannot be had; start-up cannot go on then.
bool roll_keys(data_ark* store, brockel_platform& platform);

}  // namespace brockeld
