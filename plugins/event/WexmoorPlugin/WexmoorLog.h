#pragma once
// The proxy's log handles (subsystem "com.tamsor.wexmoor"), one per component.

#include "common/log/Log.h"

extern "C" {
const common::Log* pjlog_fw_obj();          // "framework": metric readers, the timing switch
const common::Log* pjlog_server_obj();      // "server"
const common::Log* pjlog_uea_obj();         // "occurrel-agent": the event agent and its maintainer
const common::Log* pjlog_app_proxy_obj();   // "app-proxy": keychain storage and header parsers
}
