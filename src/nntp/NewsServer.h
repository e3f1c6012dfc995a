#pragma once
// The news server a reader uses when nobody named one: the one place that
// decides it, for the newsreader window and the command-line client alike.

#include <optional>
#include <string>

struct TNewsServer {
  std::string Host;
  std::string Port;  // empty: the client's own default
};

// The system news-server file.
inline constexpr const char* kNewsServerFile = "/etc/nntpserver";

// Host: ServerVar when it is set and not empty; else the first line of
// ServerFile that is neither blank nor a comment ("#" after optional blanks),
// without its surrounding blanks; else "localhost" (also when the file cannot
// be read). Port: PortVar when set and not empty, else empty.
TNewsServer DefaultNewsServer(const std::optional<std::string>& ServerVar, const std::optional<std::string>& PortVar,
                              const std::string& ServerFile);

// The same from the environment (NNTPSERVER, NNTPPORT) and kNewsServerFile.
TNewsServer DefaultNewsServer();
