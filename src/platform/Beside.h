#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

// Work on a thread of its own, beside the caller's; where no thread can be started, it is done
// on the caller's thread once its result is asked for.
template <typename Work>
std::future<std::invoke_result_t<Work>> StartBeside(Work work) {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}
