#pragma once

// One visitor made of several lambdas, for std::visit over a variant.
namespace quorlin::model {

template <class... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
template <class... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

}  // namespace quorlin::model
