#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Runs the Qt event loop until Done() is true or TimeoutMs passes; returns Done().
bool RunUntil(const std::function<bool()>& Done, int TimeoutMs = 5000);

// Runs the Qt event loop for about Ms milliseconds.
void RunFor(int Ms);

// The value of an environment variable, or empty when it is not set.
std::string Env(const char* Name);

// True when ZK_REQUIRE_SERVICES=1 (the project's test script sets it): a
// missing service is then a failure instead of a skip.
bool ServicesRequired();

}  // namespace testsupport
