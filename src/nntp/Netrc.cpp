#include "nntp/Netrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Far above any hand-written netrc; a larger file is not one.
constexpr off_t kMaxNetrcSize = 1 << 20;

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n' || C == '\f' || C == '\v'; }

bool SameHost(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z') X = static_cast<char>(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<char>(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

class TTokens {
 public:
  explicit TTokens(const std::string& Text) : FText(Text) {}
  // The next token; false at the end of the text.
  bool Next(std::string& Token) {
    Token.clear();
    while (FPos < FText.size() && IsSpace(FText[FPos])) ++FPos;
    if (FPos >= FText.size()) return false;
    if (FText[FPos] == '"') {
      ++FPos;
      while (FPos < FText.size() && FText[FPos] != '"') {
        if (FText[FPos] == '\\' && FPos + 1 < FText.size()) ++FPos;
        Token += FText[FPos++];
      }
      if (FPos < FText.size()) ++FPos;  // the closing quote
      return true;
    }
    while (FPos < FText.size() && !IsSpace(FText[FPos])) {
      if (FText[FPos] == '\\' && FPos + 1 < FText.size()) ++FPos;
      Token += FText[FPos++];
    }
    return true;
  }
  // Skips a macro body: the rest of the macdef line, then every line up to
  // and including the first empty one.
  void SkipMacro() {
    std::size_t Nl = FText.find('\n', FPos);
    while (Nl != std::string::npos) {
      FPos = Nl + 1;
      std::size_t End = FText.find('\n', FPos);
      std::size_t LineEnd = End == std::string::npos ? FText.size() : End;
      if (LineEnd > FPos && FText[LineEnd - 1] == '\r') --LineEnd;
      if (LineEnd == FPos) {
        FPos = End == std::string::npos ? FText.size() : End + 1;
        return;
      }
      Nl = End;
    }
    FPos = FText.size();
  }

 private:
  const std::string& FText;
  std::size_t FPos = 0;
};

struct TParsed {
  TNetrcEntry Entry;
  bool HasPassword = false;  // anywhere in the file
};

TParsed Parse(const std::string& Text, const std::string& Host) {
  TParsed R;
  TTokens T(Text);
  std::string Tok, Value;
  // The entry being read: 0 none, 1 one for another host, 2 the one looked for.
  int Current = 0;
  bool Done = false;
  while (T.Next(Tok)) {
    if (Tok == "machine" || Tok == "default") {
      if (Current == 2) Done = true;
      if (Tok == "machine") {
        if (!T.Next(Value)) break;
        Current = !Done && SameHost(Value, Host) ? 2 : 1;
      } else {
        Current = Done ? 1 : 2;
      }
      if (Current == 2) R.Entry.Found = true;
    } else if (Tok == "login" || Tok == "password" || Tok == "account") {
      if (!T.Next(Value)) break;
      if (Tok == "password") R.HasPassword = true;
      if (Current != 2) continue;
      if (Tok == "login") R.Entry.Login = Value;
      if (Tok == "password") R.Entry.Password = Value;
    } else if (Tok == "macdef") {
      T.Next(Value);  // the macro's name
      T.SkipMacro();
      // A macro ends the entry in front of it.
      if (Current == 2) Done = true;
      Current = 1;
    }
    // Unknown words are passed over, as other readers of the file do.
  }
  return R;
}

}  // namespace

std::string NetrcPath() {
  const char* Netrc = std::getenv("NETRC");
  if (Netrc && *Netrc) return Netrc;
  const char* Home = std::getenv("HOME");
  if (Home && *Home) return std::string(Home) + "/.netrc";
  return {};
}

TNetrcEntry NetrcLookup(const std::string& Path, const std::string& Host) {
  TNetrcEntry None;
  if (Path.empty()) return None;
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (Fd < 0) {
    if (errno != ENOENT) None.Error = "cannot read " + Path + ": " + std::strerror(errno);
    return None;
  }
  struct stat St {};
  std::string Text;
  std::string Error;
  if (::fstat(Fd, &St) != 0) {
    Error = "cannot read " + Path + ": " + std::strerror(errno);
  } else if (!S_ISREG(St.st_mode)) {
    Error = Path + " is not a regular file";
  } else if (St.st_size > kMaxNetrcSize) {
    Error = Path + " is too large for a netrc file";
  } else {
    Text.resize(static_cast<std::size_t>(St.st_size));
    std::size_t Got = 0;
    while (Got < Text.size()) {
      const ssize_t N = ::read(Fd, Text.data() + Got, Text.size() - Got);
      if (N < 0 && errno == EINTR) continue;
      if (N < 0) {
        Error = "cannot read " + Path + ": " + std::strerror(errno);
        break;
      }
      if (N == 0) break;
      Got += static_cast<std::size_t>(N);
    }
    Text.resize(Got);
  }
  ::close(Fd);
  if (!Error.empty()) {
    None.Error = Error;
    return None;
  }
  TParsed P = Parse(Text, Host);
  if (P.HasPassword) {
    // Checked on the file that was read, so a swap after the check does not count.
    if (St.st_uid != ::geteuid()) {
      None.Error = Path + " holds a password but belongs to another user; it is not used";
      return None;
    }
    if ((St.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      None.Error = Path + " holds a password but is open to group or others; it is not used (chmod 600 " + Path +
                   ")";
      return None;
    }
  }
  return P.Entry;
}

TNetrcEntry NetrcLookup(const std::string& Host) { return NetrcLookup(NetrcPath(), Host); }
