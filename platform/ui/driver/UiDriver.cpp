/*
 * Answers automation requests against the app's live view tree. A request dictionary arrives over
 * IPC on the main queue, perform picks the operation by its name, and the helpers turn a view
 * path, object path or point into a view or a place in the window before calling the toolkit. The
 * views are looked up again for each request, so no pointer is carried from one request to the
 * next. Results and failures travel as common::Result until the event handler in start turns them
 * into a reply body.
 */
#include "platform/ui/driver/UiDriver.h"

#include <cstring>
#include <functional>

#include "common/log/Log.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ui/Alerts.h"
#include "platform/ui/Application.h"
#include "platform/ui/CurvedCollectionView.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Render.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewPathActions.h"
#include "platform/ui/Window.h"
#include "platform/ui/driver/UiDriverProtocol.h"

namespace platform::ui::driver {

namespace {

const common::Log kUiDriverLog{"com.tamsor.platform.ui", "driver"};

common::Unexpected failure(common::PlatformError code, std::string what) { return common::fail(code, std::move(what)); }

Window* keyWindow() { return Window::keyWindow(); }

// Falls back to "Object" when the object has no runtime class, so the tree still has a string for
// it.
std::string className(const runtime::Object& object) {
    const runtime::Class* cls = object.objectClass();
    return cls ? cls->name() : "Object";
}

bool isKindOf(const runtime::Object& object, const std::string& name) { return object.isKindOf(name); }

// The order is x, y, width, height; readers of the tree pick the numbers by position, so width is
// element 2 and height element 3.
common::Value rectValue(const Rect& r) { return common::Value(common::Array{r.x(), r.y(), r.width(), r.height()}); }

// Describes a view and, by recursion, its whole subtree. The frame uses the same conversion to a
// null target that tap uses, so the centre of a reported frame is the point a tap on that view
// would use.
common::Value describeView(View& view, const std::string& path) {
    common::Dictionary node{{"Class", className(view)},
                            {"Path", path},
                            {"Frame", rectValue(view.convertRectTo(view.bounds(), nullptr))},
                            {"Alpha", view.alpha()},
                            {"Hidden", view.isHidden()},
                            {"Interaction", view.isUserInteractionEnabled()}};
    // The optional keys from here on are written when there is something to say, so a reader must
    // test for the key instead of expecting an empty value. For "Selected" it is the presence of
    // an answer that counts, not the answer itself.
    if (!view.keyword().empty()) node["Keyword"] = view.keyword();
    if (auto text = view.describedText(); !text.empty()) node["Text"] = text;
    if (auto image = view.describedImage(); !image.empty()) node["Image"] = image;
    if (auto selected = view.describedSelection()) node["Selected"] = *selected;
    if (ViewController* controller = view.viewController()) node["Controller"] = className(*controller);
    common::Array children;
    // The root's children get a bare index, deeper ones are joined with a slash: child 1 of child
    // 2 of child 0 becomes "0/2/1". A leading slash would give an empty first part, which
    // viewAtObjectPath refuses.
    for (std::size_t i = 0; i < view.subviews().size(); ++i)
        children.push_back(describeView(*view.subviews()[i], path.empty() ? std::to_string(i) : path + "/" + std::to_string(i)));
    if (!children.empty()) node["Children"] = std::move(children);
    return common::Value(std::move(node));
}

// Depth first, with the controller itself before its children, so an outer navigation controller
// wins over one nested in it. Presented controllers are not searched.
NavigationController* findNavigation(ViewController* controller) {
    if (!controller) return nullptr;
    if (auto* nav = dynamic_cast<NavigationController*>(controller)) return nav;
    for (const auto& child : controller->childViewControllers())
        if (auto* nav = findNavigation(child.get())) return nav;
    return nullptr;
}

// Walks the chain of presented controllers from the root and keeps the last alert it meets, so
// with two alerts stacked the upper one is returned. Another kind of controller presented above an
// alert does not hide it.
Alert* presentedAlert() {
    Window* window = keyWindow();
    if (!window || !window->rootViewController()) return nullptr;
    Alert* alert = nullptr;
    for (ViewController* c = window->rootViewController()->presentedViewController(); c; c = c->presentedViewController()) {
        if (auto* a = dynamic_cast<Alert*>(c)) alert = a;
        // A controller that names itself as its presented one would keep this loop going for ever.
        if (c->presentedViewController() == c) break;
    }
    return alert;
}

// The view an object path names ("" the window).
View* viewAtObjectPath(const std::string& path) {
    View* view = keyWindow();
    if (!view) return nullptr;
    std::size_t at = 0;
    // Takes one index per turn. For "0/2/1" the parts start at 0, 2 and 4, and after the last one
    // the position is set to the length, which ends the loop. An empty path skips the loop and
    // yields the window.
    while (at < path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        char* end = nullptr;
        const unsigned long index = std::strtoul(part.c_str(), &end, 10);
        // Refuses an empty part ("0//1"), a part with anything after its digits ("2x", where
        // strtoul stops before the end) and an index past the last child. "-1" becomes a huge
        // unsigned number and fails the range test.
        if (part.empty() || *end != '\0' || index >= view->subviews().size()) return nullptr;
        view = view->subviews()[index].get();
        at = slash == std::string::npos ? path.size() : slash + 1;
    }
    return view;
}

// Climbs from the view through its superviews and accepts the class of any of them or of a
// controller attached to one. That is how "SampleFirst:next" can name a plain button lying
// somewhere inside that controller's view.
bool ownedBy(View& view, const std::string& cls) {
    for (View* v = &view; v; v = v->superview()) {
        if (isKindOf(*v, cls)) return true;
        if (ViewController* c = v->viewController(); c && isKindOf(*c, cls)) return true;
    }
    return false;
}

// Searches parents before children and siblings in order, so the first match wins when views share
// a keyword. Hidden views are found too; whether they take a touch is left to the window.
View* findByKeyword(View& root, const std::string& cls, const std::string& keyword) {
    if (root.keyword() == keyword && ownedBy(root, cls)) return &root;
    // Walks its own vector of shared pointers, which keeps the children alive and the iteration
    // valid even if the view's list changes meanwhile.
    for (const auto& sub : std::vector<std::shared_ptr<View>>(root.subviews()))
        if (View* found = findByKeyword(*sub, cls, keyword)) return found;
    return nullptr;
}

// An object path wins when the request carries both names. The returned pointer is borrowed from
// the view tree, so use it before anything can remove the view.
common::Result<View*> resolveView(const common::Value& request) {
    if (const std::string* path = request.stringAt("ObjectPath")) {
        View* view = viewAtObjectPath(*path);
        if (!view) return failure(common::PlatformError::NotFound, "no view at object path " + *path);
        return view;
    }
    const std::string* viewPath = request.stringAt("Path");
    if (!viewPath) return failure(common::PlatformError::Malformed, "no view named");
    // Splits at the first colon: "List:a:b" means class "List" and keyword "a:b".
    const auto colon = viewPath->find(':');
    if (colon == std::string::npos) return failure(common::PlatformError::Malformed, "a view path is Class:keyword");
    Window* window = keyWindow();
    if (!window) return failure(common::PlatformError::NotFound, "no key window");
    View* view = findByKeyword(*window, viewPath->substr(0, colon), viewPath->substr(colon + 1));
    if (!view) return failure(common::PlatformError::NotFound, "no view " + *viewPath);
    return view;
}

// Gives nothing for a missing key, a value that is no array or an array without exactly two
// elements. An element that yields no number counts as 0.
std::optional<Point> pointIn(const common::Value& request, const char* key) {
    const common::Value* p = request.find(key);
    if (!p || !p->array() || p->array()->size() != 2) return std::nullopt;
    return Point{(*p->array())[0].asDouble().value_or(0), (*p->array())[1].asDouble().value_or(0)};
}

common::Result<common::Value> tap(const common::Value& request) {
    Window* window = keyWindow();
    if (!window) return failure(common::PlatformError::NotFound, "no key window");
    // Layout has to be current before a frame is turned into a touch point, or the tap could land
    // where the view used to be.
    window->layoutIfNeeded();
    const auto count = static_cast<unsigned>(request.int64At("Count").value_or(1));
    std::optional<Point> point = pointIn(request, "Point");
    if (!point) {
        // A block the automation manager holds for the path goes first.
        if (const std::string* viewPath = request.stringAt("Path"); viewPath && viewPath->find(':') != std::string::npos) {
            const auto colon = viewPath->find(':');
            // A found block ends the request before any view is looked up, so such a path works
            // even when no view matches it. "Block" in the reply tells this case from a real
            // touch.
            if (auto block = ViewPathActions::shared().find(viewPath->substr(0, colon), viewPath->substr(colon + 1))) {
                block();
                return common::Value(common::Dictionary{{"Took", true}, {"Block", true}});
            }
        }
        TRY_ASSIGN(View * view, resolveView(request));
        // The touch goes to the window at the view's centre, not to the view itself, so whatever
        // is hit there takes it. A frame of 10, 20, 40, 20 is tapped at (30, 30).
        const Rect r = view->convertRectTo(view->bounds(), nullptr);
        point = r.center();
    }
    const bool took = window->tap(*point, count);
    return common::Value(common::Dictionary{{"Took", took}});
}

common::Result<common::Value> selectRow(const common::Value& request) {
    TRY_ASSIGN(View * view, resolveView(request));
    // Missing numbers mean 0. A negative one turns into a huge unsigned value and is refused by
    // the range tests below.
    const IndexPath path{static_cast<std::size_t>(request.int64At("Section").value_or(0)),
                         static_cast<std::size_t>(request.int64At("Row").value_or(0))};
    // Climbs to the nearest enclosing table or list, so a request may name a cell or something
    // inside it.
    for (View* v = view; v; v = v->superview()) {
        if (auto* table = dynamic_cast<TableView*>(v)) {
            // The section is tested first, so the row count is asked only for a section that
            // exists.
            if (path.section >= table->numberOfSections() || path.row >= table->numberOfRows(path.section))
                return failure(common::PlatformError::NotFound, "the table has no such row");
            table->selectRowFromUser(path);
            return common::Value(common::Dictionary{});
        }
        if (auto* list = dynamic_cast<CurvedCollectionView*>(v)) {
            if (path.section >= list->numberOfSections() || path.row >= list->numberOfItems(path.section))
                return failure(common::PlatformError::NotFound, "the list has no such item");
            list->selectItemFromUser(path);
            return common::Value(common::Dictionary{});
        }
    }
    return failure(common::PlatformError::NotFound, "the view is no table or list");
}

common::Result<common::Value> chooseAlert(const common::Value& request) {
    Alert* alert = presentedAlert();
    if (!alert) return failure(common::PlatformError::NotFound, "no alert is up");
    const auto titles = alert->choiceTitles();
    // A negative index is ignored, and a matching title replaces the index. An index past the last
    // choice is not refused here but passed to choose, whose error TRY hands back.
    std::optional<std::size_t> index;
    if (auto i = request.int64At("Index"); i && *i >= 0) index = static_cast<std::size_t>(*i);
    if (const std::string* title = request.stringAt("Title"))
        for (std::size_t i = 0; i < titles.size(); ++i)
            if (titles[i] == *title) index = i;
    if (!index) return failure(common::PlatformError::NotFound, "the alert has no such choice");
    TRY(alert->choose(*index));
    return common::Value(common::Dictionary{});
}

// Copies the floats as they lie in memory, four bytes each, so one RGBA pixel makes 16 bytes. The
// little-endian order the protocol promises is therefore that of the host.
common::Bytes floatBytes(const std::vector<float>& values) {
    common::Bytes out(values.size() * sizeof(float));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

common::Result<common::Value> capture(const common::Value& request) {
    Window* window = keyWindow();
    if (!window) return failure(common::PlatformError::NotFound, "no key window");
    window->layoutIfNeeded();
    View* root = window;
    // Only an object path narrows the search for the layer; without one it starts at the window.
    if (request.stringAt("ObjectPath")) {
        TRY_ASSIGN(View * view, resolveView(request));
        root = view;
    }
    Layer* layer = findPixelBufferLayer(*root);
    if (!layer) return failure(common::PlatformError::NotFound, "no pixel-buffer layer is showing");
    TRY_ASSIGN(auto captured, capturePixelBufferLayer(*window, *layer));
    return common::Value(common::Dictionary{{"Surface", common::Value::uint64(captured.surface)},
                                            {"Width", static_cast<std::int64_t>(captured.width)},
                                            {"Height", static_cast<std::int64_t>(captured.height)},
                                            {"BytesPerRow", static_cast<std::int64_t>(captured.bytesPerRow)},
                                            {"Frame", std::move(captured.frame)},
                                            {"Beneath", floatBytes(captured.beneath.rgba)},
                                            {"Composite", floatBytes(captured.composite.rgba)},
                                            {"Composite8", std::move(captured.composite8)}});
}

common::Result<common::Value> render(const common::Value& request) {
    Window* window = keyWindow();
    if (!window) return failure(common::PlatformError::NotFound, "no key window");
    RenderOptions options;
    const std::string* mode = request.stringAt("PixelBuffers");
    // Both "real" and a missing mode keep the default of RenderOptions. An unknown word is an
    // error, so a misspelt mode cannot pass for a real rendering.
    if (mode && *mode == "amplified") options.pixelBuffers = PixelBufferRendering::Amplified;
    else if (mode && *mode == "off") options.pixelBuffers = PixelBufferRendering::Off;
    else if (mode && *mode != "real") return failure(common::PlatformError::Invalid, "pixel buffers are real, amplified or off");
    // The fallback stands in both for a missing key and for a value that is no number.
    options.amplification = request.find("Amplification") ? request.find("Amplification")->asDouble().value_or(32) : 32;
    options.scale = request.find("Scale") ? request.find("Scale")->asDouble().value_or(0) : 0;
    TRY_ASSIGN(auto png, renderViewPng(*window, options));
    return common::Value(common::Dictionary{{"PNG", std::move(png)}});
}

}  // namespace

// Lays out each window before describing it, so the frames are current. "KeyWindow", "Presented",
// "Stack" and "Alert" are left out when there is nothing to back them.
common::Value describeTree() {
    common::Array windows;
    std::optional<std::size_t> key;
    for (Window* window : Window::allWindows()) {
        window->layoutIfNeeded();
        // Read before the push, so the size is the index this window is about to get: 0 for the
        // first.
        if (window->isKeyWindow()) key = windows.size();
        windows.push_back(describeView(*window, ""));
    }
    common::Dictionary tree{{"Windows", std::move(windows)}};
    if (key) tree["KeyWindow"] = static_cast<std::int64_t>(*key);
    if (Window* window = keyWindow(); window && window->rootViewController()) {
        common::Array presented;
        for (ViewController* c = window->rootViewController()->presentedViewController(); c; c = c->presentedViewController()) {
            presented.push_back(className(*c));
            if (c->presentedViewController() == c) break;
        }
        tree["Presented"] = std::move(presented);
        if (NavigationController* nav = findNavigation(window->rootViewController().get())) {
            common::Array stack;
            // The stack lists the root first and the controller on top last.
            for (const auto& c : nav->viewControllers()) stack.push_back(className(*c));
            tree["Stack"] = std::move(stack);
        }
    }
    if (Alert* alert = presentedAlert()) {
        common::Array choices;
        for (const auto& t : alert->choiceTitles()) choices.push_back(t);
        tree["Alert"] = common::Value(common::Dictionary{
            {"Class", className(*alert)}, {"Title", alert->alertTitle()}, {"Message", alert->alertMessage()}, {"Choices", std::move(choices)}});
    }
    // The shared application is asked for only once one exists, so a tree described without an
    // application simply has no "ApplicationState".
    if (Application::exists()) {
        const ApplicationState state = Application::shared().applicationState();
        tree["ApplicationState"] = state == ApplicationState::Active ? "active" : state == ApplicationState::Inactive ? "inactive" : "background";
    }
    return common::Value(std::move(tree));
}

// A request without a name is Malformed and an unknown name Unsupported, so a client can tell a
// bad message from an operation this app does not serve.
common::Result<common::Value> perform(const common::Value& request) {
    const std::string* name = request.stringAt(kRequestKey);
    if (!name) return failure(common::PlatformError::Malformed, "no request named");
    if (*name == kTree) return common::Value(common::Dictionary{{"Tree", describeTree()}});
    if (*name == kTap) return tap(request);
    if (*name == kFirmPress) {
        Window* window = keyWindow();
        if (!window) return failure(common::PlatformError::NotFound, "no key window");
        // Without a usable point the press lands in the middle of the window.
        const Point point = pointIn(request, "Point").value_or(window->bounds().center());
        return common::Value(common::Dictionary{{"Took", window->firmPress(point)}});
    }
    if (*name == kCrown) {
        Window* window = keyWindow();
        if (!window) return failure(common::PlatformError::NotFound, "no key window");
        // The event is stamped with the time of handling; the request carries no time of its own.
        CrownEvent event{request.find("Delta") ? request.find("Delta")->asDouble().value_or(0) : 0,
                         request.find("Velocity") ? request.find("Velocity")->asDouble().value_or(0) : 0, currentMediaTime()};
        return common::Value(common::Dictionary{{"Took", window->crown(event)}});
    }
    if (*name == kDrag) {
        Window* window = keyWindow();
        if (!window) return failure(common::PlatformError::NotFound, "no key window");
        // The translation is a distance, not an end point: (78, 120) with (0, -400) asks for a
        // drag towards (78, -280).
        auto start = pointIn(request, "Point"), translation = pointIn(request, "Translation");
        if (!start || !translation) return failure(common::PlatformError::Malformed, "a drag needs a point and a translation");
        return common::Value(common::Dictionary{{"Took", window->drag(*start, *translation)}});
    }
    if (*name == kSelectRow) return selectRow(request);
    if (*name == kChooseAlert) return chooseAlert(request);
    if (*name == kCapture) return capture(request);
    if (*name == kRender) return render(request);
    return failure(common::PlatformError::Unsupported, "unknown request " + *name);
}

common::Result<void> start(const std::string& serviceName) {
    TRY_ASSIGN(auto listener, ipc::takeListener(serviceName));
    // The listener lives for the process; requests run on the main queue, where the UI lives.
    auto* held = new ipc::Listener(std::move(listener));
    // The handlers and the target queue are set before activate, here and on each connection
    // below, so that no event comes in before there is something to take it.
    held->setConnectionHandler(Queue::main(), [](ipc::Connection connection) {
        connection.setTargetQueue(Queue::main());
        connection.setEventHandler([](common::Result<ipc::Message> event) {
            // An error event carries no message to answer.
            if (!event) return;
            const ipc::Peer& peer = event->peer();
            // The result starts out as the refusal and is replaced only after the peer has been
            // checked, so a peer that fails the check gets this error as its reply.
            common::Result<common::Value> result = common::fail(common::PlatformError::NotEntitled,
                                                                "the UI driver needs root or " + std::string(kControlEntitlement));
            if (peer.uid() == 0 || peer.hasEntitlement(kControlEntitlement)) result = perform(event->body());
            else kUiDriverLog.notice("refused a driver request from pid %d", peer.pid());
            // By now the request has been carried out; if the message allows no reply, only the
            // result is dropped.
            auto reply = event->createReply();
            if (!reply) return;
            reply->body() = result ? std::move(*result)
                                   : common::Value(common::Dictionary{{std::string(kErrorKey), result.error().toValue()}});
            std::move(*reply).send();
        });
        connection.activate();
    });
    held->activate();
    return {};
}

}  // namespace platform::ui::driver
