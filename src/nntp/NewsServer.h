#pragma once
// The news server a reader uses when nobody named one: the one place that
// decides it, for the newsreader window and the command-line client alike.
// Also reads a server given as a URL (nntp://, nntps://) wherever a server
// is named.

#include <optional>
#include <string>

struct TNewsServer {
  std::string Host;
  std::string Port;  // empty: the client's own default
  bool Tls = false;  // implicit TLS from the connection on (nntps://)
  // Why the setting could not be read; the other fields are then the
  // fallback "localhost" and must not be used to connect.
  std::string Error;
};

// The system news-server file.
inline constexpr const char* kNewsServerFile = "/etc/nntpserver";

inline constexpr const char* kNntpPort = "119";
inline constexpr const char* kNntpsPort = "563";

// Reads a server as given by a user. "nntps://host[:port]" (TLS, port 563
// unless given) and "nntp://host[:port]" (plain, port 119 unless given); the
// scheme in any case, an IPv6 literal in brackets (kept without them), one
// trailing "/" allowed. Anything else after "://" (a path, user info, a
// query, a bad port) is an error. Text without "://" is a bare host name and
// is taken as it is, with an empty port. Returns false and sets Error (a
// sentence naming the fault) when the text cannot be used.
bool ParseNewsServer(const std::string& Text, TNewsServer& Server, std::string& Error);

// Host: ServerVar when it is set and not empty; else the first line of
// ServerFile that is neither blank nor a comment ("#" after optional blanks),
// without its surrounding blanks; else "localhost" (also when the file cannot
// be read). The host so found may be a URL as ParseNewsServer reads it: its
// port and TLS flag then come from it. Port for a bare host: PortVar when set
// and not empty, else empty. A URL that cannot be read sets Error.
TNewsServer DefaultNewsServer(const std::optional<std::string>& ServerVar, const std::optional<std::string>& PortVar,
                              const std::string& ServerFile);

// The same from the environment (NNTPSERVER, NNTPPORT) and kNewsServerFile.
TNewsServer DefaultNewsServer();
