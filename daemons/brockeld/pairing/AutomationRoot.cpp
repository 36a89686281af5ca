#include "daemons/brockeld/pairing/AutomationRoot.h"

#include "daemons/brockeld/BrockelPlatform.h"

namespace brockeld {

namespace {

// The default root; automation under another root sets the preference.
constexpr std::string_view kBuiltInAutomationRoot =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDcjCCAlqgAwIBAgIBATANBgkqhkiG9w0BAQsFADBKMQ8wDQYDVQQKDAZUYW1z\n"
    "b3IxEzARBgNVBAsMCkF1dG9tYXRpb24xIjAgBgNVBAMMGUhvc3QtTGluayBBdXRv\n"
    "bWF0aW9uIFJvb3QwHhcNMjYxMjIxMjAxMTU4WhcNNDYxMjE2MjAxMTU4WjBKMQ8w\n"
    "DQYDVQQKDAZUYW1zb3IxEzARBgNVBAsMCkF1dG9tYXRpb24xIjAgBgNVBAMMGUhv\n"
    "c3QtTGluayBBdXRvbWF0aW9uIFJvb3QwggEiMA0GCSqGSIb3DQEBAQUAA4IBDwAw\n"
    "ggEKAoIBAQCePxne3pQjCMBXTkLQl4d08+6NPbqFBVQ75+0RAGfpjO8nQSlWUep3\n"
    "NgrdZLNp5bYjQpi2xW3LrLPlcpM1KIqkMhahrnwDWDJiMXYAqVX3FzA2f0/r/2RE\n"
    "lR/dW+VXIYtYermIY4Ql9WdHp+OKaCV55ZTsBvvxMKFhriiPkEoxvAlmiqefFAdf\n"
    "zo0yyIWZmk+T2tyujaDfO/QGRNeRCN3xxo7SpQoawv2etCDdpfHChFiBxc8rlW8J\n"
    "o7eM7ae5+Y+j7wkIjia0jBa/Ka8JgmIe/U+nqxq0ovHI6ISVZ0VUv4D0gR83U1iV\n"
    "qTZYUJfKBGZ/D1PVCHARtkR7s/SrBkOpAgMBAAGjYzBhMB0GA1UdDgQWBBROWyGc\n"
    "SbxwCTJUu1Z5IQ6g5z5gqjAfBgNVHSMEGDAWgBROWyGcSbxwCTJUu1Z5IQ6g5z5g\n"
    "qjAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIBBjANBgkqhkiG9w0BAQsF\n"
    "AAOCAQEAeIUodCc/wlMTsgnZ3T49sG38slIuHI+AwlsWnng8qq6X0MDva4Xt8ShB\n"
    "AHfTy6S6xFMHeslDFBVhrcexuPC6ceGoJnHJyVdN9tQhfU9Lv02Iyg9zds38JmAE\n"
    "3/SgS4pYTWB9VsnaKfhq7UwLttYp6JTfyKY7z74BECfvkOa6DPTZIt+VX9u+nRPh\n"
    "Ps9yVM7G7FDNoNt+V5dPjIIBuf3as7W9pdC6HCWer2daU+xJ0ddWA59vakxHWtGm\n"
    "mbMChXaNYrA0z6d3yUSTETxHJ+OaQuc512VAA34Azmx1UzqKCUj1p0kQwChJzASc\n"
    "NcJ2sn4ATW9Wf5+ruXi92FqjhSL0nw==\n"
    "-----END CERTIFICATE-----\n"
    ;

}  // namespace

std::optional<platform::security::Certificate> copy_automation_root_certificate(brockel_platform& platform) {
    auto setting = platform.copy_preference(kAutomationRootPreference, kDaemonPreferences);
    common::Bytes pem;
    if (!setting) pem.assign(kBuiltInAutomationRoot.begin(), kBuiltInAutomationRoot.end());
    else if (const auto* text = setting->string()) pem.assign(text->begin(), text->end());
    else if (const auto* data = setting->data()) pem = *data;
    // Read leniently (any line breaks): the setting is written by hand or by tools.
    auto certificate = platform::security::Certificate::fromPem(pem);
    if (!certificate) return std::nullopt;
    return *certificate;
}

}  // namespace brockeld
