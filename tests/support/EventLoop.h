#pragma once
#include <functional>

namespace testsupport {

// Runs the Qt event loop until Done() is true or TimeoutMs passes; returns Done().
bool RunUntil(const std::function<bool()>& Done, int TimeoutMs = 5000);

// Runs the Qt event loop for about Ms milliseconds.
void RunFor(int Ms);

// Environment value or empty; when ZK_REQUIRE_SERVICES=1 a missing value is a failure
// instead of a skip (the project's test script sets it).
bool ServicesRequired();

}  // namespace testsupport
