#pragma once

#include <functional>
#include <string_view>

// Called at the places where a zip run could fail in ways that cannot be caused for real (a
// thread that does not start, memory that runs out); a test makes it throw. Empty in the program.
using FaultPoint = std::function<void(std::string_view where)>;

inline void Reach(const FaultPoint& point, std::string_view where) {
    if (point)
        point(where);
}
