#include "nntp/NewsServer.h"

#include <cstdlib>
#include <fstream>

namespace {

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\v'; }

std::string Trimmed(const std::string& Text) {
  std::size_t Begin = 0, End = Text.size();
  while (Begin < End && IsBlank(Text[Begin])) ++Begin;
  while (End > Begin && IsBlank(Text[End - 1])) --End;
  return Text.substr(Begin, End - Begin);
}

std::optional<std::string> Env(const char* Name) {
  const char* Value = std::getenv(Name);
  if (!Value) return std::nullopt;
  return std::string(Value);
}

}  // namespace

TNewsServer DefaultNewsServer(const std::optional<std::string>& ServerVar, const std::optional<std::string>& PortVar,
                              const std::string& ServerFile) {
  TNewsServer Server;
  if (ServerVar && !ServerVar->empty()) {
    Server.Host = *ServerVar;
  } else {
    std::ifstream File(ServerFile);
    std::string Line;
    while (Server.Host.empty() && std::getline(File, Line)) {
      Line = Trimmed(Line);
      if (!Line.empty() && Line[0] != '#') Server.Host = Line;
    }
    if (Server.Host.empty()) Server.Host = "localhost";
  }
  if (PortVar && !PortVar->empty()) Server.Port = *PortVar;
  return Server;
}

TNewsServer DefaultNewsServer() { return DefaultNewsServer(Env("NNTPSERVER"), Env("NNTPPORT"), kNewsServerFile); }
