/*
 * Hands the public session and task calls on to a shared SessionCore. A session owns that core,
 * while a task holds only a weak pointer to it and the number start returned, so a kept task
 * handle does not keep the core alive.
 */
#include "platform/url/URLSession.h"

#include <algorithm>
#include <cctype>

#include "platform/url/SessionCore.h"

namespace platform::url {

std::optional<std::string> headerValue(const Headers& headers, std::string_view name) {
    auto equal = [&](const Header& h) {
        // The four-iterator std::equal also compares lengths, so a prefix is no match, and
        // unsigned char keeps std::tolower defined for bytes above 127.
        return std::equal(h.name.begin(), h.name.end(), name.begin(), name.end(),
                          [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
    };
    auto found = std::find_if(headers.begin(), headers.end(), equal);
    if (found == headers.end()) return std::nullopt;
    return found->value;
}

void Task::cancel() const {
    if (auto core = core_.lock()) core->cancel(identifier_);
}

std::shared_ptr<Session> Session::create(SessionConfiguration configuration) {
    // Plain new, because std::make_shared cannot reach the private constructor.
    return std::shared_ptr<Session>(new Session(std::make_shared<detail::SessionCore>(std::move(configuration))));
}

Session::~Session() { core_->invalidate(); }

Task Session::dataTask(Request request, Queue queue, common::Completion<Response> completion) {
    return Task(core_, core_->start(std::move(request), std::nullopt, std::move(queue), std::move(completion)));
}

Task Session::downloadTask(Request request, std::string destination, Queue queue, common::Completion<Response> completion) {
    return Task(core_, core_->start(std::move(request), std::move(destination), std::move(queue), std::move(completion)));
}

void Session::invalidateAndCancel() { core_->invalidate(); }

}  // namespace platform::url
