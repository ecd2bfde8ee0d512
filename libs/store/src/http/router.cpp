// Route groups and path matching.

#include "http/router.hpp"

#include <stdexcept>

namespace tarvenel::store::http {

// The names are the exact upper-case request tokens: RouteIndex::match compares them byte for byte
// with the method as sent, so "get" matches no route. They are also the words of the Allow list
// and of the duplicate-route message. The views point at literals and stay valid for the whole
// run.
std::string_view method_name(Method m) {
    switch (m) {
        case Method::GET:
            return "GET";
        case Method::POST:
            return "POST";
        case Method::PUT:
            return "PUT";
        case Method::DELETE:
            return "DELETE";
    }
    // Reached only by a value cast from outside the enum. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a method is added.
    return "GET";
}

// The text for Group::public_ drops the underscore, which is there only because `public` is a C++
// keyword.
std::string_view group_name(Group g) {
    switch (g) {
        case Group::public_:
            return "public";
        case Group::session:
            return "session";
        case Group::items:
            return "items";
        case Group::suppliers:
            return "suppliers";
        case Group::ledger:
            return "ledger";
        case Group::reports:
            return "reports";
        case Group::store:
            return "store";
        case Group::users:
            return "users";
    }
    return "public";
}

// Row order is a rule here: route_group uses the enumerator's value as the index, so row n must
// describe the enumerator of value n. A group added to the enum needs its row at the same
// position, or later groups would get the permissions of their neighbours.
const std::vector<RouteGroup>& route_groups() {
    using enum Permission;
    // Built on the first call and, by the language's rule for local statics, only once even when
    // several threads arrive together. The references handed out stay valid afterwards. public_
    // and session both have empty permission lists; what separates them is the guarded flag. Where
    // a row lists two permissions, one is enough: view_cost alone admits to suppliers.
    static const std::vector<RouteGroup> groups = {
        {Group::public_, false, {}},
        {Group::session, true, {}},
        {Group::items, true, {manage_items, manage_prices}},
        {Group::suppliers, true, {manage_items, view_cost}},
        {Group::ledger, true, {view_cost}},
        {Group::reports, true, {view_reports}},
        {Group::store, true, {manage_store}},
        {Group::users, true, {manage_users}},
    };
    return groups;
}

// Unchecked indexing: Group::items has the value 2 and reads the third row. A value cast from
// outside the enum would read past the end.
const RouteGroup& route_group(Group g) { return route_groups()[static_cast<std::size_t>(g)]; }

// ---- Matching -----------------------------------------------------------------------------------

struct RouteIndex::Node {
    // Children for fixed segments, at most one per text. The keys are views into the route paths,
    // so that text must outlive the index. Each child is held by pointer, so its address stays the
    // same when the vector grows.
    std::vector<std::pair<std::string_view, std::unique_ptr<Node>>> literals;
    // The one child for a parameter at this place, null if no pattern has one. All patterns
    // through here share it and therefore the name below, which is stored without its braces.
    std::unique_ptr<Node> param;
    std::string_view param_name;
    // Empty for a node that is only a prefix of longer patterns. The pointers lead into
    // RouteIndex::routes_, which is why that vector must not grow or be copied once the tree
    // stands.
    std::vector<const Route*> routes;  // the path's methods, in registration order
};

namespace {

// Takes the next segment off `rest` (which starts after a "/"); false when none is left.
bool next_segment(std::string_view& rest, std::string_view& segment, bool& more) {
    // `more` is what tells an empty last segment from the end of the path, since `rest` is empty
    // in both cases. "items/" yields "items", then "", then false, while "items" yields one
    // segment and then false. A trailing slash thus makes a different path.
    if (!more) return false;
    const std::size_t slash = rest.find('/');
    // Without a slash, find returns npos and substr takes all that is left, which is the last
    // segment.
    segment = rest.substr(0, slash);
    more = slash != std::string_view::npos;
    rest = more ? rest.substr(slash + 1) : std::string_view{};
    return true;
}

// A parameter fills a whole segment and has a name of at least one character. "{}" and "{id}.csv"
// are therefore literals and match only that very text.
bool is_param(std::string_view segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

// Routes are copied first, since routes_ is declared before root_, and the tree is then grown one
// segment at a time. Every rule about the table is checked here, so a bad table throws before any
// request is matched, and the half-built tree is freed by its unique_ptr. The loop takes each
// route by reference because the nodes keep its address.
RouteIndex::RouteIndex(std::span<const Route> routes) : routes_(routes.begin(), routes.end()), root_(new Node) {
    for (auto& route : routes_) {
        if (!route.handler) throw std::logic_error("route without a handler: " + std::string(route.path));
        // Guarded groups are refused along with bodies because their session check is handed a
        // database, and waiting on one would hold up the io thread. Even a route of the session
        // group, which names no permission, falls under this.
        if (route.runs == Runs::io && (route.group != Group::public_ || route.body != Body::none))
            throw std::logic_error("a route run on the io thread reads no body and checks no session: " +
                                   std::string(route.path));
        // Also catches an empty path, on which the substr(1) below would throw std::out_of_range
        // instead of naming the route.
        if (!route.path.starts_with('/'))
            throw std::logic_error("route path must start with /: " + std::string(route.path));
        // The root stands for the leading slash, so the path "/" becomes one empty literal segment
        // beneath it.
        Node* node = root_.get();
        std::string_view rest = route.path.substr(1);
        std::string_view segment;
        bool more = true;
        while (next_segment(rest, segment, more)) {
            if (is_param(segment)) {
                const std::string_view name = segment.substr(1, segment.size() - 2);
                if (!node->param) {
                    node->param = std::make_unique<Node>();
                    node->param_name = name;
                } else if (node->param_name != name) {
                    throw std::logic_error("route " + std::string(route.path) + " renames the parameter {" +
                                           std::string(node->param_name) + "}");
                }
                node = node->param.get();
                continue;
            }
            Node* next = nullptr;
            // At most one literal can be equal, because a child is added only when this search
            // finds none. The scan is linear over the siblings at this one level.
            for (auto& [literal, child] : node->literals) {
                if (literal == segment) next = child.get();
            }
            if (!next) {
                node->literals.emplace_back(segment, std::make_unique<Node>());
                next = node->literals.back().second.get();
            }
            node = next;
        }
        // Two routes count as the same only if they end at the same node with the same method. GET
        // and PUT on one path share the node; "/a/{id}" and "/a/b" end at different nodes and
        // never clash here.
        for (const Route* other : node->routes) {
            if (other->method == route.method) {
                throw std::logic_error("route registered twice: " + std::string(method_name(route.method)) + " " +
                                       std::string(route.path));
            }
        }
        // The address stays good because routes_ was filled completely before the loop and is not
        // changed later.
        node->routes.push_back(&route);
    }
}

// Defaulted here and not in the header because destroying or replacing a unique_ptr<Node> needs
// the complete Node, which is defined only in this source.
RouteIndex::~RouteIndex() = default;
// Moving keeps the nodes' Route pointers valid: a moved vector hands over its storage, so the
// elements stay at their addresses. A moved-from index has a null root_ and must not be matched
// against.
RouteIndex::RouteIndex(RouteIndex&&) noexcept = default;
RouteIndex& RouteIndex::operator=(RouteIndex&&) noexcept = default;

// Walks the tree for the path, then looks for the method among the routes of the node it reached.
// In the result, `route` points into this index, parameter names view the route table's text and
// parameter values view `path`, so all three must outlive the Match. Nothing is modified, so
// several threads may match at once.
RouteIndex::Match RouteIndex::match(std::string_view method, std::string_view path) const {
    using Params = std::vector<std::pair<std::string_view, std::string_view>>;
    // The node of the path's pattern, or null. A literal segment that matches is tried before the
    // parameter beside it; the parameter is tried only when no pattern under the literal takes the
    // rest of the path (a backup named "policy" still reaches ".../{name}/restore").
    struct Find {
        // `rest` and `more` are passed by value, so after a failed try under the literal the
        // parameter branch starts from the same remainder. Each call goes one node deeper, so the
        // recursion is bounded by the longest registered pattern, however long the requested path
        // is.
        static const Node* walk(const Node* node, std::string_view rest, bool more, Params& params) {
            std::string_view segment;
            // The path is used up. Ending on a node without routes is a failure, not a match,
            // which lets the callers go back and try their parameter branch.
            if (!next_segment(rest, segment, more)) return node->routes.empty() ? nullptr : node;
            for (const auto& [literal, child] : node->literals) {
                if (literal != segment) continue;
                if (const Node* found = walk(child.get(), rest, more, params)) return found;
                // No other literal can be equal, so the search goes on to the parameter. Whatever
                // the failed walk had added to `params` it has also taken off again.
                break;
            }
            // An empty segment never fills a parameter: "/v1/bills/" does not reach
            // "/v1/bills/{number}" with an empty number.
            if (node->param && !segment.empty()) {
                // Added before going deeper so that the names stand in path order, and removed if
                // nothing below fits. For ".../backups/policy/restore" the literal "policy" has no
                // child "restore", so "policy" is added as the value of {name} and the walk
                // succeeds from there.
                params.emplace_back(node->param_name, segment);
                if (const Node* found = walk(node->param.get(), rest, more, params)) return found;
                params.pop_back();
            }
            return nullptr;
        }
    };

    Match m;
    if (!path.starts_with('/')) return m;
    // The method plays no part in choosing the node. GET ".../backups/policy" stops at the literal
    // "policy", which has only a PUT, and gives method_not_allowed although ".../backups/{name}"
    // has a GET.
    const Node* node = Find::walk(root_.get(), path.substr(1), true, m.params);
    if (!node) {
        m.params.clear();
        return m;
    }
    // Method has no HEAD, so a HEAD request comes back with the GET route, and `route->method`
    // then says GET. A caller that must answer HEAD differently has to look at the request's own
    // method.
    const std::string_view wanted = method == "HEAD" ? std::string_view("GET") : method;
    for (const Route* route : node->routes) {
        if (method_name(route->method) == wanted) {
            m.kind = Match::Kind::found;
            m.route = route;
            return m;
        }
    }
    // The path exists but not with this method. The parameters the walk collected are dropped, so
    // `params` is filled only for a found route.
    m.kind = Match::Kind::method_not_allowed;
    m.params.clear();
    // Follows registration order. For the logo path, with GET, PUT and DELETE rows, the list is
    // "GET,HEAD,PUT,DELETE". It cannot be empty, because the walk returns only nodes that have
    // routes.
    for (const Route* route : node->routes) {
        if (!m.allow.empty()) m.allow += ',';
        m.allow += method_name(route->method);
        if (route->method == Method::GET) m.allow += ",HEAD";
    }
    return m;
}

// The router takes its own copies of the state and the routes, but the text behind the routes'
// string_views is not copied and must live as long as the router. A table that breaks a rule of
// RouteIndex makes this throw std::logic_error. `check_session` is only stored here, not called.
std::shared_ptr<const Router> build_router(const AppState& state, std::span<const Route> routes,
                                           SessionCheck check_session) {
    return std::make_shared<const Router>(state, routes, check_session);
}

}  // namespace tarvenel::store::http
