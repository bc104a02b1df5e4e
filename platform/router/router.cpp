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
    go(initialLocation_);
}

RouterPage Router::resolve(const std::string& location, std::any extra) {
    RouterState state{location, std::nullopt, std::nullopt, std::move(extra), std::nullopt};
    for (int redirects = 0;; ++redirects) {
        const Route* match = nullptr;
        // The location's path decides; a query string does not.
        const std::string path = state.location.substr(0, state.location.find('?'));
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
        std::optional<std::string> target = redirect_ ? redirect_(state) : std::nullopt;
        if (!target || *target == state.location) {
            if (!match) {
                return RouterPage{state, unknownLocationBuilder_(state)};
            }
            return RouterPage{state, match->builder(state)};
        }
        if (redirects + 1 > redirectLimit_) {
            state.fullPath.reset();
            state.path.reset();
            state.error = "too many redirects: " + state.location + " => " + *target;
            return RouterPage{state, unknownLocationBuilder_(state)};
        }
        state.location = *target;
    }
}

void Router::go(const std::string& location, std::any extra) {
    RouterPage page = resolve(location, std::move(extra));
    stack_.clear();
    stack_.push_back(std::move(page));
    pages_.add(stack_);
}

void Router::push(const std::string& location, std::any extra) {
    stack_.push_back(resolve(location, std::move(extra)));
    pages_.add(stack_);
}

void Router::pop() {
    if (!canPop()) {
        return;
    }
    stack_.pop_back();
    pages_.add(stack_);
}

}  // namespace melvora
