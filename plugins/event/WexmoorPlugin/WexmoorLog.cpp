/*
 * Builds each component's log handle on its first call and returns that same static object
 * afterwards, so callers may keep the pointer but must not free it.
 */
#include "WexmoorLog.h"

namespace {
constexpr const char* kSubsystem = "com.tamsor.wexmoor";
}

extern "C" {

const common::Log* pjlog_fw_obj() {
    static const common::Log log{kSubsystem, "framework"};
    return &log;
}

const common::Log* pjlog_server_obj() {
    static const common::Log log{kSubsystem, "server"};
    return &log;
}

const common::Log* pjlog_uea_obj() {
    static const common::Log log{kSubsystem, "occurrel-agent"};
    return &log;
}

const common::Log* pjlog_app_proxy_obj() {
    static const common::Log log{kSubsystem, "app-proxy"};
    return &log;
}

}  // extern "C"
