#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace testenv {

// How long a test waits for an event it expects before it calls the wait a
// hang. It is no speed goal: a loaded machine running the sanitizer build
// stretches a wait of a second many times over, so a bound has room for any
// of them; and it stays below CTest's limit of a test program (120 s unless
// the program sets more), so that a real hang fails with the test's message.
inline constexpr std::chrono::seconds kHangLimit{90};
// The same in milliseconds, for waits that count them in an int.
inline constexpr int kHangLimitMs = static_cast<int>(std::chrono::milliseconds(kHangLimit).count());

// Runs call on a thread of its own and gives its result, or nothing when it
// has not returned within the time-out. The thread is then left behind, so
// that a call that never returns fails the test instead of hanging it; call
// must therefore own everything it uses (capture by value).
template <typename Call>
auto resultWithin(std::chrono::milliseconds timeout, Call call) -> std::optional<decltype(call())> {
    using T = decltype(call());
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    std::thread([call = std::move(call), promise]() mutable { promise->set_value(call()); }).detach();
    if (future.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    return future.get();
}

}  // namespace testenv
