#pragma once
// FlumexUnzipService: the streaming zip framework's unzip service. Every connection gets an
// unzipper of its own: the client sets it up with an output folder (which it must be allowed
// to write), supplies the archive's bytes as they arrive, and finishes or ends the stream;
// the extraction is the platform's extractor's, and progress goes back to the client.
//
// Messages (each answered unless noted), {"Method": name, ...}:
//   "setupUnzipperWithOutputPath" {"OutputPath", "SandboxExtensionToken", "Options"} -> {"Error"?, "Offset"}
//   "supplyBytes" {"Bytes"}           -> {"Error"?, "Finished"}
//   "suspendStream"                   -> {"Offset", "Error"?}
//   "finishStream", "terminateStream" -> {"Error"?}
//   "setActiveDelegateMethods" {"Methods"} (no reply)
// Delegate messages to the client: {"Delegate": "setExtractionProgress", "Progress"},
// {"Delegate": "extractionCompleteAtArchivePath", "Path"}.

#include <string_view>

namespace flumexunzip {

inline constexpr std::string_view kServiceName = "com.tamsor.FlumexUnzipService";

// Delegate method bits of setActiveDelegateMethods.
inline constexpr unsigned kDelegateProgress = 1 << 0;
inline constexpr unsigned kDelegateComplete = 1 << 1;
inline constexpr unsigned kDelegatePassThrough = 1 << 2;

class UnzipService {
public:
    static UnzipService& shared();
    // Accepts every connection on kServiceName; false when the name cannot be taken.
    bool start();
};

}  // namespace flumexunzip
