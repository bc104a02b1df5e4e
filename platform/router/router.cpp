/*
 * Runs each navigation through one path: go, push and pop wrap their request in a Navigation,
 * navigate() runs it or queues it behind the running one, and apply() changes the stack and
 * publishes it. resolve() turns a location into a page, following redirects first. The navigating_
 * flag keeps requests from nesting, and pending_ holds those that arrive meanwhile.
 */
#include "platform/router/router.hpp"

namespace melvora {

Router::Router(std::vector<Route> routes, Redirect redirect, PageBuilder unknownLocationBuilder,
               std::string initialLocation, int redirectLimit)
    : routes_(std::move(routes)),
      redirect_(std::move(redirect)),
      unknownLocationBuilder_(std::move(unknownLocationBuilder)),
      initialLocation_(std::move(initialLocation)),
      redirectLimit_(redirectLimit) {}

void Router::start() {
    if (navigated_ || navigating_) {
        return;
    }
    go(initialLocation_);
}

RouterPage Router::resolve(const std::string& location, std::any extra) {
    RouterState state{location, std::nullopt, std::nullopt, std::move(extra), std::nullopt};
    for (int redirects = 0;; ++redirects) {
        const Route* match = nullptr;
        // The location's path decides; a query string does not.
        const std::string path = state.location.substr(0, state.location.find('?'));
        // The first route with an equal path wins, so order matters among duplicates.
        for (const auto& route : routes_) {
            if (route.path == path) {
                match = &route;
                break;
            }
        }
        state.fullPath = match ? std::optional<std::string>(match->path) : std::nullopt;
        state.path = state.fullPath;
        state.error = match
                          ? std::nullopt
                          : std::optional<std::string>("no routes for location: " + state.location);
        // The redirect runs after the match is recorded, so it sees unknown locations too, with
        // `error` set.
        std::optional<std::string> target = redirect_ ? redirect_(state) : std::nullopt;
        // A redirect to the current location counts as staying; the comparison includes the query
        // string.
        if (!target || *target == state.location) {
            if (!match) {
                return RouterPage{state, unknownLocationBuilder_(state)};
            }
            return RouterPage{state, match->builder(state)};
        }
        // With a limit of 5, five redirects are followed and a sixth target gives the error page.
        if (redirects + 1 > redirectLimit_) {
            state.fullPath.reset();
            state.path.reset();
            state.error = "too many redirects: " + state.location + " => " + *target;
            return RouterPage{state, unknownLocationBuilder_(state)};
        }
        // Only the location changes, so the payload stays with the navigation through every
        // redirect.
        state.location = *target;
    }
}

void Router::go(const std::string& location, std::any extra) {
    navigate(Navigation{Navigation::Kind::go, location, std::move(extra)});
}

void Router::push(const std::string& location, std::any extra) {
    navigate(Navigation{Navigation::Kind::push, location, std::move(extra)});
}

void Router::pop() {
    navigate(Navigation{Navigation::Kind::pop, {}, {}});
}

void Router::navigate(Navigation navigation) {
    // Set before the request runs, so start() stays a no-op even if this navigation throws or is a
    // pop that changes nothing.
    navigated_ = true;
    if (navigating_) {
        // Building a page must not have its own navigation overwritten by the outer one.
        if (navigation.kind == Navigation::Kind::go) {
            pending_.clear();
        }
        pending_.push_back(std::move(navigation));
        return;
    }
    navigating_ = true;
    // Resets on exceptions as well: were navigating_ left true, every later request would be
    // queued and never run.
    struct Reset {
        Router* router;
        ~Reset() {
            router->navigating_ = false;
            router->pending_.clear();
        }
    } reset{this};
    apply(navigation);
    while (!pending_.empty()) {
        // Moved out before it is applied, because a builder may add to pending_ and reallocate it.
        Navigation next = std::move(pending_.front());
        pending_.erase(pending_.begin());
        apply(next);
    }
}

void Router::apply(Navigation& navigation) {
    switch (navigation.kind) {
        case Navigation::Kind::go: {
            // Resolved before the stack is cleared, so a throwing builder leaves the old pages in
            // place.
            RouterPage page = resolve(navigation.location, std::move(navigation.extra));
            stack_.clear();
            stack_.push_back(std::move(page));
            break;
        }
        case Navigation::Kind::push:
            stack_.push_back(resolve(navigation.location, std::move(navigation.extra)));
            break;
        case Navigation::Kind::pop:
            if (!canPop()) {
                return;
            }
            stack_.pop_back();
            break;
    }
    // navigating_ is still true here, so a navigation requested during this call is queued.
    pages_.add(stack_);
}

}  // namespace melvora
