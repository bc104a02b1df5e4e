#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "platform/router/router.hpp"

namespace melvora::testing {

// A router over the screens' paths whose pages are empty objects, started at `initial`: for
// tests that only look at where navigation ends.
inline std::shared_ptr<Router> makeBlankRouter(const std::string& initial) {
    const Router::PageBuilder blank = [](const RouterState&) {
        return std::make_shared<QObject>();
    };
    auto router = std::make_shared<Router>(
        std::vector<Router::Route>{{"/", blank}, {"/pin", blank}, {"/error", blank},
                                   {"/player", blank}, {"/library", blank}},
        Router::Redirect{}, blank, initial);
    router->start();
    return router;
}

}  // namespace melvora::testing
