#pragma once
// The value store's start-up: load it, mark every key with the attributes that decide access and
// saving (attributes are never saved, so this runs at every start), store the values fixed for
// the process, register the notifications other processes wait for, and roll the pairing keys
// after an upgrade from an old release (the process ends when that cannot be done).

namespace brockeld {

struct brockel_platform;
struct data_ark;

// The platform must outlive the store.
data_ark* lockstart_local(brockel_platform& platform);

}  // namespace brockeld
