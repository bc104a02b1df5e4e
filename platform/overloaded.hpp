#pragma once

namespace melvora {

// One visitor out of several lambdas, for std::visit over a state holder's states.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace melvora
