#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "platform/stream.hpp"

namespace melvora {

// What a route builder and the redirect see of one navigation.
struct RouterState {
    std::string location;                 // the location asked for
    std::optional<std::string> fullPath;  // the pattern of the matched route; none if unknown
    std::optional<std::string> path;      // the matched route's own path pattern
    std::any extra;                       // the navigation's payload
    std::optional<std::string> error;     // why no route matched
};

// One page of the stack: the location it shows and the object that shows it.
struct RouterPage {
    RouterState state;
    std::shared_ptr<QObject> page;
};

// A declarative router: routes by exact path, a payload per navigation, a global redirect,
// a builder for unknown locations, "go" (replace the stack), "push" and "pop". Pages are
// built anew for each navigation and released when they leave the stack. Views follow the
// stack through `pages()` (replaying the latest stack).
//
// A navigation asked for while another one runs (by a page builder, the redirect, or
// anything they call) takes effect after it, in order; a later "go" drops the ones queued
// before it, so the last screen asked for wins. Not thread-safe: event-loop thread only.
class Router {
public:
    using PageBuilder = std::function<std::shared_ptr<QObject>(const RouterState&)>;
    // Returns the location to go to instead, or none to stay.
    using Redirect = std::function<std::optional<std::string>(const RouterState&)>;

    struct Route {
        std::string path;
        PageBuilder builder;
    };

    Router(std::vector<Route> routes, Redirect redirect, PageBuilder unknownLocationBuilder,
           std::string initialLocation, int redirectLimit = 5);

    // Replaces the page stack by the page of `location` (after redirects). Exceptions of a
    // builder or the redirect propagate and leave the stack as it was.
    void go(const std::string& location, std::any extra = {});
    // Puts the page of `location` (a drawer, a dialog) above the current screen; the
    // router's location stays that of the screen.
    void push(const std::string& location, std::any extra = {});
    bool canPop() const noexcept { return stack_.size() > 1; }
    // Removes the top page; does nothing with a single page.
    void pop();

    // The screen's state (the bottom page); null before the first navigation.
    const RouterState* current() const noexcept {
        return stack_.empty() ? nullptr : &stack_.front().state;
    }
    const std::vector<RouterPage>& stack() const noexcept { return stack_; }
    ReplayStream<std::vector<RouterPage>>& pages() noexcept { return pages_; }

    // Builds the first page (at "initialLocation"), unless a navigation has already
    // happened (an error shown during start-up must stay); separate so views can listen
    // first.
    void start();

private:
    struct Navigation {
        enum class Kind { go, push, pop } kind;
        std::string location;
        std::any extra;
    };

    void navigate(Navigation navigation);
    void apply(Navigation& navigation);
    RouterPage resolve(const std::string& location, std::any extra);

    std::vector<Route> routes_;
    Redirect redirect_;
    PageBuilder unknownLocationBuilder_;
    std::string initialLocation_;
    int redirectLimit_;
    std::vector<RouterPage> stack_;
    ReplayStream<std::vector<RouterPage>> pages_;
    bool navigating_ = false;
    bool navigated_ = false;
    std::vector<Navigation> pending_;
};

}  // namespace melvora
