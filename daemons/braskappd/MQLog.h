#pragma once
// The daemon's unified-log handles (subsystem "com.tamsor.wristel") and the line prefix every
// message carries: the writing function's name and source line.
//
//   MQ_LOG_ERROR(kLog, "canSend == NO");   // "<function>:<line>: canSend == NO"

#include "common/log/Log.h"

namespace braskappd {

inline constexpr common::Log kMQDefaultLog{"com.tamsor.wristel", "default"};
inline constexpr common::Log kMQExtensionLoadingLog{"com.tamsor.wristel", "extension_loading"};
inline constexpr common::Log kMQBackgroundRefreshLog{"com.tamsor.wristel", "bg_app_refresh"};

}  // namespace braskappd

#define MQ_LOG_AT(handle, level, format, ...) \
    (handle).write((level), "%{public}s:%d: " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MQ_LOG(handle, format, ...) MQ_LOG_AT(handle, ::common::log::Level::Default, format __VA_OPT__(, ) __VA_ARGS__)
#define MQ_LOG_ERROR(handle, format, ...) MQ_LOG_AT(handle, ::common::log::Level::Error, format __VA_OPT__(, ) __VA_ARGS__)
#define MQ_LOG_DEBUG(handle, format, ...) MQ_LOG_AT(handle, ::common::log::Level::Debug, format __VA_OPT__(, ) __VA_ARGS__)
