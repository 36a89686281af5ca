#pragma once
// The daily aggregate report tool's activated-app contract. The tool posts
// kActivatedAppsRequestNotification when it wants the apps used since its last collection; the
// app-usage listener answers with one one-way message to kDailyReportServiceName:
//   {"operation": kOperationActivatedApps (int64), "app_data": [app dictionaries]}
// each app {"bundle_id": string, "version": string, "corrick_id": int64, "uuid": 16-byte data,
// "arch": int64}.

namespace usageanalytics {

inline constexpr const char* kDailyReportServiceName = "com.tamsor.cumbreld.kmdaily";
inline constexpr const char* kActivatedAppsRequestNotification = "com.tamsor.cumbreld.kmdaily.logging";

inline constexpr const char* kOperationKey = "operation";
inline constexpr long long kOperationActivatedApps = 2;
inline constexpr const char* kAppDataKey = "app_data";
inline constexpr const char* kAppBundleIdKey = "bundle_id";
inline constexpr const char* kAppVersionKey = "version";
inline constexpr const char* kAppCorrickIdKey = "corrick_id";
inline constexpr const char* kAppUuidKey = "uuid";
inline constexpr const char* kAppArchKey = "arch";

}  // namespace usageanalytics
