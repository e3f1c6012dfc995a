#pragma once
// Trimming of protocol and property texts (8-bit bytes).

#include <string>

// The text without leading and trailing blanks and control characters (every
// byte up to and including the space); bytes above 127 are kept.
std::string TrimText(const std::string& S);
