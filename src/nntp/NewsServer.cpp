/*
 * Turns a user's news-server setting into a host, a port and a TLS flag. DefaultNewsServer picks
 * the text (the variable, else the first line of the server file that is not blank or a comment,
 * else "localhost") and hands it to ParseNewsServer. When that fails, it returns "localhost" with
 * Error set. ParseNewsServer splits off the scheme and refuses user info, paths and queries. It
 * then reads either a bracketed IPv6 literal or a host name, with an optional port that defaults
 * by scheme.
 */
#include "nntp/NewsServer.h"

#include <cstdlib>
#include <fstream>

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\v'; }

// Strips blanks from both ends, so "  host \r" becomes "host" and an all-blank line becomes empty.
std::string Trimmed(const std::string& Text) {
  std::size_t Begin = 0, End = Text.size();
  while (Begin < End && IsBlank(Text[Begin])) ++Begin;
  while (End > Begin && IsBlank(Text[End - 1])) --End;
  return Text.substr(Begin, End - Begin);
}

// Keeps an unset variable (nullopt) apart from a set one; callers still treat an empty value as
// unset.
std::optional<std::string> Env(const char* Name) {
  const char* Value = std::getenv(Name);
  if (!Value) return std::nullopt;
  return std::string(Value);
}

std::string Lower(std::string Text) {
  for (char& C : Text)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Text;
}

bool IsHostChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '-' || C == '.' ||
         C == '_';
}

bool IsV6Char(char C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F') || C == ':' || C == '.';
}

}  // namespace

bool ParseNewsServer(const std::string& Text, TNewsServer& Server, std::string& Error) {
  Server = TNewsServer{};
  Error.clear();
  const std::size_t SchemeEnd = Text.find("://");
  // Without "://" the whole text is the host: its characters are not checked and the port stays
  // empty.
  if (SchemeEnd == std::string::npos) {
    if (Text.empty()) {
      Error = "no news server given";
      return false;
    }
    Server.Host = Text;
    return true;
  }
  // Resetting Server means an error never comes back with a half-filled host or port.
  const auto Fail = [&](const std::string& Why) {
    Error = "cannot use the news server \"" + Text + "\": " + Why;
    Server = TNewsServer{};
    return false;
  };
  const std::string Scheme = Lower(Text.substr(0, SchemeEnd));
  if (Scheme == "nntps")
    Server.Tls = true;
  else if (Scheme != "nntp")
    return Fail("the scheme must be nntp:// or nntps://");
  std::string Rest = Text.substr(SchemeEnd + 3);
  if (!Rest.empty() && Rest.back() == '/') Rest.pop_back();
  if (Rest.find('@') != std::string::npos)
    return Fail("a user name or password does not belong in the address (use ~/.netrc)");
  if (Rest.find_first_of("/?#") != std::string::npos) return Fail("only host and port may follow the scheme");
  std::string PortText;
  if (!Rest.empty() && Rest.front() == '[') {
    const std::size_t Close = Rest.find(']');
    if (Close == std::string::npos) return Fail("the IPv6 address has no closing bracket");
    // "[::1]:563" gives Host "::1" and PortText "563"; "[]" gives an empty host and is refused
    // below.
    Server.Host = Rest.substr(1, Close - 1);
    if (Server.Host.empty() || Server.Host.find(':') == std::string::npos)
      return Fail("brackets hold an IPv6 address");
    for (char C : Server.Host)
      if (!IsV6Char(C)) return Fail("brackets hold an IPv6 address");
    const std::string After = Rest.substr(Close + 1);
    if (!After.empty()) {
      if (After.front() != ':') return Fail("only a port may follow the IPv6 address");
      PortText = After.substr(1);
      if (PortText.empty()) return Fail("the port is empty");
    }
  } else {
    // The first colon splits: "h:1:2" gives PortText "1:2", which the digit check refuses.
    const std::size_t Colon = Rest.find(':');
    Server.Host = Rest.substr(0, Colon);
    if (Colon != std::string::npos) {
      PortText = Rest.substr(Colon + 1);
      if (PortText.empty()) return Fail("the port is empty");
    }
    if (Server.Host.empty()) return Fail("the host name is missing");
    for (char C : Server.Host)
      if (!IsHostChar(C)) return Fail("the host name holds a character that no host name has");
  }
  if (!PortText.empty()) {
    // At most five digits keeps strtol far from overflow. "0" and "65536" still fail the range,
    // and "00119" passes.
    if (PortText.size() > 5 || PortText.find_first_not_of("0123456789") != std::string::npos)
      return Fail("the port must be a number from 1 to 65535");
    const long N = std::strtol(PortText.c_str(), nullptr, 10);
    if (N < 1 || N > 65535) return Fail("the port must be a number from 1 to 65535");
    // Writing the number back drops leading zeros: "00119" becomes "119".
    Server.Port = std::to_string(N);
  } else {
    Server.Port = Server.Tls ? kNntpsPort : kNntpPort;
  }
  return true;
}

TNewsServer DefaultNewsServer(const std::optional<std::string>& ServerVar, const std::optional<std::string>& PortVar,
                              const std::string& ServerFile) {
  std::string Given;
  if (ServerVar && !ServerVar->empty()) {
    Given = *ServerVar;
  } else {
    std::ifstream File(ServerFile);
    std::string Line;
    while (Given.empty() && std::getline(File, Line)) {
      Line = Trimmed(Line);
      if (!Line.empty() && Line[0] != '#') Given = Line;
    }
    // A missing or unreadable file yields no lines, so the host falls back to "localhost".
    if (Given.empty()) Given = "localhost";
  }
  TNewsServer Server;
  std::string Error;
  if (!ParseNewsServer(Given, Server, Error)) {
    // Callers must test Error first, because the host here is only the fallback and not the
    // configured server.
    Server = TNewsServer{};
    Server.Host = "localhost";
    Server.Error = Error;
    return Server;
  }
  // A URL names its port (or its scheme's); the port variable is for a bare host.
  if (Given.find("://") == std::string::npos && PortVar && !PortVar->empty()) Server.Port = *PortVar;
  return Server;
}

TNewsServer DefaultNewsServer() { return DefaultNewsServer(Env("NNTPSERVER"), Env("NNTPPORT"), kNewsServerFile); }
