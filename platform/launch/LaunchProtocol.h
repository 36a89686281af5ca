#pragma once
// What jobs, clients, the control tool and the launcher say to each other. Dictionary messages
// whose "Request" names the operation; failures come back as {"Error": errno, "Reason": text}.

#include <string_view>

namespace platform::launch::protocol {

// The launcher's service (in the service directory): check-in, submissions, queries, instances.
inline constexpr std::string_view kServiceName = "com.tamsor.xpc.zideved";
// The control socket (root only), under the platform state directory.
inline constexpr std::string_view kControlSocketName = "zideved.control";

// The folders of job definitions, in load order: the system's daemons, locally added daemons,
// and agents (which run in the agent session).
inline constexpr std::string_view kSystemDaemonsFolder = "/System/Library/ZideveDaemons";
inline constexpr std::string_view kLocalDaemonsFolder = "/Library/ZideveDaemons";
inline constexpr std::string_view kAgentsFolder = "/System/Library/ZideveAgents";

// The launcher tells every process it starts which job it runs and the name of its session.
inline constexpr const char* kJobVariable = "WRIST_LAUNCH_JOB";
inline constexpr const char* kSessionVariable = "WRIST_LAUNCH_SESSION";

// A job's "_SandboxContainer" stanza: before its process starts, the launcher (playing the
// kernel) sends the container manager the sandbox's upcall for these containers and refuses the
// start unless the answer's status is 1. The process then finds HOME (the answer's home
// directory) and TMPDIR (its container's "tmp") as host paths, and the device paths of its
// containers in kSandboxDataContainerVariable, kSandboxSystemContainerVariable and one
// "<prefix><n>=<identifier>=<path>" per group, numbered from 0 in identifier order.
inline constexpr std::string_view kSandboxContainerKey = "_SandboxContainer";
inline constexpr std::string_view kSandboxContainerTypeKey = "ContainerType";  // 0 app, 1 plug-in
inline constexpr std::string_view kSandboxPersonaKey = "PersonaID";
inline constexpr std::string_view kSandboxCodeSignatureIdKey = "CodeSignatureID";
inline constexpr std::string_view kSandboxContainerIdKey = "ContainerID";
inline constexpr std::string_view kSandboxApplicationIdKey = "ApplicationID";
inline constexpr std::string_view kSandboxSystemContainerIdKey = "SystemContainerID";
inline constexpr std::string_view kSandboxAppGroupsKey = "ApplicationGroups";
inline constexpr std::string_view kSandboxSystemGroupsKey = "SystemGroups";
inline constexpr const char* kSandboxDataContainerVariable = "WRIST_SANDBOX_DATA_CONTAINER";
inline constexpr const char* kSandboxSystemContainerVariable = "WRIST_SANDBOX_SYSTEM_CONTAINER";
inline constexpr const char* kSandboxAppGroupVariablePrefix = "WRIST_SANDBOX_APP_GROUP_";
inline constexpr const char* kSandboxSystemGroupVariablePrefix = "WRIST_SANDBOX_SYSTEM_GROUP_";

// Control command "upcall <JSON>": the launcher sends a crafted container upcall as the kernel
// and prints the answer as JSON ({"Answered": false} when the request was dropped unanswered).
// The request: "Id", the header fields "Bits", "Size", "Descriptors", "TrailerType",
// "TrailerSize", "Length" (the body's length field), "Memory" (false: no out-of-line memory), and
// "Items", each {"Key": n, "String": text} or {"Key": n, "UInt32": n}; absent fields take the
// kernel's values.
inline constexpr std::string_view kUpcallCommand = "upcall";

inline constexpr std::string_view kRequestKey = "Request";
inline constexpr std::string_view kErrorKey = "Error";
inline constexpr std::string_view kReasonKey = "Reason";

// Job -> launcher, once per process: the connection the launcher asks its idle state on.
inline constexpr std::string_view kCheckIn = "CheckIn";
// Launcher -> job: {"Transactions": n, "Connections": n}.
inline constexpr std::string_view kIdleState = "IdleState";
inline constexpr std::string_view kTransactionsKey = "Transactions";
inline constexpr std::string_view kConnectionsKey = "Connections";

// {"Job": job dictionary} -> {}; root or kSubmitEntitlement only.
inline constexpr std::string_view kSubmit = "Submit";
inline constexpr std::string_view kJobKey = "Job";
inline constexpr std::string_view kSubmitEntitlement = "com.tamsor.private.xpc.zideved.submit";

// {"Pid": n} -> {"Managed": bool, "Label": text, "ServiceNames": [the job's service names]}.
inline constexpr std::string_view kManagedProcess = "ManagedProcess";
inline constexpr std::string_view kPidKey = "Pid";
inline constexpr std::string_view kManagedKey = "Managed";
inline constexpr std::string_view kLabelKey = "Label";
inline constexpr std::string_view kServiceNamesKey = "ServiceNames";

// {"Service": name, "Instance": UUID} -> {"ServiceName": the instance's own service name}.
inline constexpr std::string_view kStartInstance = "StartInstance";
inline constexpr std::string_view kServiceKey = "Service";
inline constexpr std::string_view kInstanceKey = "Instance";
inline constexpr std::string_view kServiceNameKey = "ServiceName";

// Control socket: {"Command": name, "Arguments": [text]} -> {"Status": n, "Output": text}.
inline constexpr std::string_view kCommandKey = "Command";
inline constexpr std::string_view kArgumentsKey = "Arguments";
inline constexpr std::string_view kStatusKey = "Status";
inline constexpr std::string_view kOutputKey = "Output";

}  // namespace platform::launch::protocol
