/*
 * Turns each driver action into a dictionary with a "Request" name and its arguments, sends it
 * over one connection and unpacks the answer. Every call goes through request(), which blocks for
 * the reply and turns an error entry into a failed Result; the callers then pick out the fields
 * they need. The free functions at the end work on a tree already fetched and send nothing.
 */
#include "platform/ui/testing/UiClient.h"

#include <cstring>

#include "common/plist/PropertyList.h"
#include "platform/shell/ShellProtocol.h"
#include "platform/ui/driver/UiDriverProtocol.h"

namespace platform::ui::testing {

namespace {

// Reads raw bytes as floats in the machine's own layout. Copying avoids any alignment demand on
// the source, and leftover bytes are dropped: 10 bytes give 2 floats. A missing value or one that
// isn't data gives an empty vector.
std::vector<float> floats(const common::Value* v) {
    std::vector<float> out;
    if (!v || !v->data()) return out;
    out.resize(v->data()->size() / sizeof(float));
    std::memcpy(out.data(), v->data()->data(), out.size() * sizeof(float));
    return out;
}

// A failed request stays an error, while a reply without a boolean "Took" counts as false. Callers
// can thus tell "not taken" from "could not ask".
common::Result<bool> took(common::Result<common::Value> reply) {
    if (!reply) return common::Unexpected(reply.error());
    return reply->boolAt("Took").value_or(false);
}

}  // namespace

UiClient::UiClient(std::string bundle) {
    connection_ = ipc::Connection::toService(shell::protocol::uiServiceName(bundle));
    // Events are ignored because answers come back through the synchronous send; the handler is in
    // place before the connection is activated.
    connection_.setEventHandler([](common::Result<ipc::Message>) {});
    connection_.activate();
}

UiClient::~UiClient() { connection_.cancel(); }

// A reply can arrive and still be a failure: an entry under kErrorKey becomes the returned error,
// or a general "refused" when it can't be decoded. Otherwise the whole body is returned, and
// checking for expected fields is left to the caller.
common::Result<common::Value> UiClient::request(common::Dictionary body) {
    TRY_ASSIGN(auto reply, connection_.sendWithReplySync(common::Value(std::move(body))));
    if (const common::Value* error = reply.find(driver::kErrorKey))
        return common::fail(common::Error::fromValue(*error).value_or(common::Error(common::PlatformError::Invalid, "refused")));
    return reply.body();
}

common::Result<common::Value> UiClient::tree() {
    TRY_ASSIGN(auto reply, request({{"Request", std::string(driver::kTree)}}));
    const common::Value* tree = reply.find("Tree");
    if (!tree) return common::fail(common::PlatformError::Malformed, "no tree in the reply");
    return *tree;
}

common::Result<std::string> UiClient::treeJson() {
    TRY_ASSIGN(auto t, tree());
    return common::plist::writeJson(t, {.pretty = true, .dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true});
}

common::Result<bool> UiClient::tap(const std::string& viewPath, unsigned count) {
    return took(request({{"Request", std::string(driver::kTap)}, {"Path", viewPath}, {"Count", static_cast<std::int64_t>(count)}}));
}

common::Result<bool> UiClient::tapObjectPath(const std::string& objectPath) {
    return took(request({{"Request", std::string(driver::kTap)}, {"ObjectPath", objectPath}}));
}

common::Result<bool> UiClient::tapPoint(double x, double y) {
    return took(request({{"Request", std::string(driver::kTap)}, {"Point", common::Array{x, y}}}));
}

// "Point" is left out of the request altogether when no point is given, rather than sent as a
// default position.
common::Result<bool> UiClient::firmPress(std::optional<std::pair<double, double>> point) {
    common::Dictionary body{{"Request", std::string(driver::kFirmPress)}};
    if (point) body["Point"] = common::Array{point->first, point->second};
    return took(request(std::move(body)));
}

common::Result<bool> UiClient::crown(double delta, double velocity) {
    return took(request({{"Request", std::string(driver::kCrown)}, {"Delta", delta}, {"Velocity", velocity}}));
}

common::Result<bool> UiClient::drag(double x, double y, double dx, double dy) {
    return took(request({{"Request", std::string(driver::kDrag)}, {"Point", common::Array{x, y}}, {"Translation", common::Array{dx, dy}}}));
}

// Success means only that the driver replied without an error; the body of the reply is dropped.
common::Result<void> UiClient::selectRow(const std::string& viewPath, std::size_t section, std::size_t row) {
    TRY(request({{"Request", std::string(driver::kSelectRow)}, {"Path", viewPath},
                 {"Section", static_cast<std::int64_t>(section)}, {"Row", static_cast<std::int64_t>(row)}}));
    return {};
}

common::Result<void> UiClient::selectRowAtObjectPath(const std::string& objectPath, std::size_t section, std::size_t row) {
    TRY(request({{"Request", std::string(driver::kSelectRow)}, {"ObjectPath", objectPath},
                 {"Section", static_cast<std::int64_t>(section)}, {"Row", static_cast<std::int64_t>(row)}}));
    return {};
}

common::Result<void> UiClient::chooseAlert(const std::string& title) {
    TRY(request({{"Request", std::string(driver::kChooseAlert)}, {"Title", title}}));
    return {};
}

// Sends "Index" where the overload above sends "Title"; the request name is the same.
common::Result<void> UiClient::chooseAlert(std::size_t index) {
    TRY(request({{"Request", std::string(driver::kChooseAlert)}, {"Index", static_cast<std::int64_t>(index)}}));
    return {};
}

// Missing fields don't fail the call: numbers become 0 and buffers stay empty, so check the fields
// you need before using them.
common::Result<Capture> UiClient::capture(std::optional<std::string> objectPath) {
    common::Dictionary body{{"Request", std::string(driver::kCapture)}};
    if (objectPath) body["ObjectPath"] = *objectPath;
    TRY_ASSIGN(auto reply, request(std::move(body)));
    Capture c;
    c.surface = reply.uint64At("Surface").value_or(0);
    c.width = static_cast<std::size_t>(reply.int64At("Width").value_or(0));
    c.height = static_cast<std::size_t>(reply.int64At("Height").value_or(0));
    c.bytesPerRow = static_cast<std::size_t>(reply.int64At("BytesPerRow").value_or(0));
    if (const auto* frame = reply.find("Frame"); frame && frame->data()) c.frame = *frame->data();
    c.beneath = floats(reply.find("Beneath"));
    c.composite = floats(reply.find("Composite"));
    if (const auto* c8 = reply.find("Composite8"); c8 && c8->data()) c.composite8 = *c8->data();
    return c;
}

common::Result<common::Bytes> UiClient::render(const std::string& pixelBuffers, double amplification) {
    TRY_ASSIGN(auto reply, request({{"Request", std::string(driver::kRender)}, {"PixelBuffers", pixelBuffers},
                                    {"Amplification", amplification}}));
    const common::Value* png = reply.find("PNG");
    // Unlike capture(), a missing image is an error here, since the image is the whole result.
    if (!png || !png->data()) return common::fail(common::PlatformError::Malformed, "no PNG in the reply");
    return *png->data();
}

// Tests the node before its descendants and stops at the first match, going through "Windows"
// before "Children". The result points into the given tree, so the tree must outlive it and stay
// unchanged.
const common::Value* findNodeWhere(const common::Value& tree, const std::function<bool(const common::Value&)>& match) {
    if (match(tree)) return &tree;
    for (const char* key : {"Windows", "Children"})
        if (const common::Value* children = tree.find(key); children && children->array())
            for (const auto& child : *children->array())
                if (const common::Value* found = findNodeWhere(child, match)) return found;
    return nullptr;
}

// The class must match exactly. An empty keyword accepts a node with any keyword or none;
// otherwise the node must carry that very keyword.
const common::Value* findNode(const common::Value& tree, const std::string& cls, const std::string& keyword) {
    return findNodeWhere(tree, [&](const common::Value& node) {
        const std::string* c = node.stringAt("Class");
        const std::string* k = node.stringAt("Keyword");
        return c && *c == cls && (keyword.empty() || (k && *k == keyword));
    });
}

// A tree without a "Stack" array gives an empty vector. Entries that aren't strings are skipped,
// so positions can shift against the original array.
std::vector<std::string> navigationStack(const common::Value& tree) {
    std::vector<std::string> stack;
    if (const common::Value* s = tree.find("Stack"); s && s->array())
        for (const auto& c : *s->array())
            if (c.string()) stack.push_back(*c.string());
    return stack;
}

}  // namespace platform::ui::testing
