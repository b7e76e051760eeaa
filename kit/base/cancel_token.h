#pragma once

// Cancellation: a cancellable operation takes a CancelToken as its last argument; the app's task
// scope owns the stop source. Cancelled is deliberately not a kit::Error, so catching Error never
// swallows a cancellation.

#include <exception>
#include <stop_token>

namespace kit {

using CancelToken = std::stop_token;

class Cancelled : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

}  // namespace kit
