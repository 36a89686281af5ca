#include "platform/launch/Launch.h"

#include <cstdlib>
#include <mutex>

#include "platform/ipc/MessageSocket.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/ipc/Transaction.h"
#include "platform/launch/LaunchProtocol.h"

namespace platform::launch {

namespace p = protocol;
using common::Result;
using common::Value;

namespace {

struct Identity {
    std::string label;
    std::string session;
};

const Identity& identity() {
    static const Identity id = [] {
        const char* label = std::getenv(p::kJobVariable);
        const char* session = std::getenv(p::kSessionVariable);
        return Identity{label ? label : "", label && session ? session : ""};
    }();
    return id;
}

void answerIdleQuery(const Result<ipc::Message>& event) {
    if (!event) return;
    const std::string* request = event->body().stringAt(p::kRequestKey);
    if (!request || *request != p::kIdleState) return;
    // Counted before the reply exists: the reply itself holds a transaction.
    auto transactions = ipc::transactionCount();
    auto connections = ipc::openPeerConnectionCount();
    auto reply = event->createReply();
    if (!reply) return;
    reply->body().set(std::string(p::kTransactionsKey), Value::int64(transactions));
    reply->body().set(std::string(p::kConnectionsKey), Value::uint64(connections));
    std::move(*reply).send();
}

Result<ipc::Message> ask(Value request) {
    auto connection = ipc::Connection::toService(std::string(p::kServiceName), ipc::ServiceTrust::Privileged);
    connection.setEventHandler([](Result<ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(std::move(request));
    connection.cancel();
    if (!reply) return common::fail(reply.error().context("asking the launch service"));
    if (auto error = reply->body().int64At(p::kErrorKey)) {
        const std::string* reason = reply->body().stringAt(p::kReasonKey);
        return common::fail(std::string(common::kPosixErrorDomain), *error, reason ? *reason : "refused");
    }
    return reply;
}

Value request(std::string_view name) {
    Value v{common::Dictionary{}};
    v.set(std::string(p::kRequestKey), Value(name));
    return v;
}

}  // namespace

bool isManaged() { return !identity().label.empty(); }
std::string sessionName() { return identity().session; }
std::string jobLabel() { return identity().label; }

void checkIn() {
    if (!isManaged()) return;
    static std::once_flag once;
    std::call_once(once, [] {
        // Lives for the process: the launcher asks on it whenever it wonders if we are idle.
        static ipc::Connection connection =
            ipc::Connection::toService(std::string(p::kServiceName), ipc::ServiceTrust::Privileged);
        connection.setEventHandler(answerIdleQuery);
        // Connecting (and checking the launcher's identity) is off the caller's way: a job
        // started for a connection serves it sooner.
        connection.queue().async([] {
            connection.activate();
            connection.send(request(p::kCheckIn));
        });
    });
}

Result<ipc::Listener> takeListener(std::string_view serviceName) {
    checkIn();
    return ipc::takeListener(serviceName);
}

Value submissionValue(const JobSubmission& job) {
    Value v{common::Dictionary{}};
    v.set("Label", Value(job.label));
    common::Array arguments(job.programArguments.begin(), job.programArguments.end());
    v.set("ProgramArguments", Value(std::move(arguments)));
    common::Dictionary environment;
    for (const auto& [name, value] : job.environment) environment[name] = Value(value);
    if (!environment.empty()) v.set("EnvironmentVariables", Value(std::move(environment)));
    if (!job.userName.empty()) v.set("UserName", Value(job.userName));
    common::Dictionary services;
    for (const std::string& name : job.serviceNames) services[name] = Value(true);
    if (!services.empty()) v.set("MachServices", Value(std::move(services)));
    v.set("LaunchOnlyOnce", Value(true));
    if (job.runAtLoad) v.set("RunAtLoad", Value(true));
    return v;
}

Result<void> submitJob(const JobSubmission& job) {
    Value message = request(p::kSubmit);
    message.set(std::string(p::kJobKey), submissionValue(job));
    TRY(ask(std::move(message)));
    return {};
}

Result<std::optional<std::string>> managedJobOf(pid_t pid) {
    TRY_ASSIGN(std::optional<ManagedJob> job, managedJobDetailsOf(pid));
    if (!job) return std::optional<std::string>();
    return std::optional<std::string>(job->label);
}

Result<std::optional<ManagedJob>> managedJobDetailsOf(pid_t pid) {
    Value message = request(p::kManagedProcess);
    message.set(std::string(p::kPidKey), Value::int64(pid));
    TRY_ASSIGN(ipc::Message reply, ask(std::move(message)));
    if (reply.body().boolAt(p::kManagedKey) != true) return std::optional<ManagedJob>();
    ManagedJob job;
    if (const std::string* label = reply.body().stringAt(p::kLabelKey)) job.label = *label;
    if (const common::Array* names = reply.body().arrayAt(p::kServiceNamesKey))
        for (const Value& name : *names)
            if (name.string()) job.serviceNames.push_back(*name.string());
    return std::optional<ManagedJob>(std::move(job));
}

Result<ipc::Connection> connectToInstance(std::string_view serviceName, const common::Uuid& instance) {
    Value message = request(p::kStartInstance);
    message.set(std::string(p::kServiceKey), Value(serviceName));
    message.set(std::string(p::kInstanceKey), Value(instance.string()));
    TRY_ASSIGN(ipc::Message reply, ask(std::move(message)));
    const std::string* name = reply.body().stringAt(p::kServiceNameKey);
    if (!name) return common::fail(common::PlatformError::Invalid, "the launch service named no instance");
    return ipc::Connection::toService(*name);
}

common::Result<ControlOutput> runControlCommand(const std::string& name, const std::vector<std::string>& arguments) {
    const auto path = ipc::serviceDirectory().parent_path() / p::kControlSocketName;
    TRY_ASSIGN(ipc::MessageSocket socket, ipc::MessageSocket::connect(path.string()));
    TRY_ASSIGN(ipc::Connection connection, ipc::Connection::forPeer(std::move(socket)));
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    common::Value request{common::Dictionary{}};
    request.set(std::string(p::kCommandKey), common::Value(name));
    request.set(std::string(p::kArgumentsKey), common::Value(common::Array(arguments.begin(), arguments.end())));
    auto reply = connection.sendWithReplySync(std::move(request));
    connection.cancel();
    if (!reply) return common::Unexpected(reply.error());
    ControlOutput output;
    output.status = static_cast<int>(reply->body().int64At(p::kStatusKey).value_or(1));
    if (const std::string* text = reply->body().stringAt(p::kOutputKey)) output.output = *text;
    return output;
}

}  // namespace platform::launch
