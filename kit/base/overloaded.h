#pragma once

namespace kit {

// One visitor out of several lambdas, for std::visit over the payload enumerations.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace kit
