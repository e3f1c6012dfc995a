// nntpcli: runs a sequence of NNTP commands given as arguments on TNntpCli.
// Data lines go to standard output, status lines to standard error; the
// first failed step ends the run with a non-zero exit code.

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/WSocketBinding.h"
#include "net/TlsWSocket.h"
#include "nntp/NewsServer.h"
#include "nntp/Netrc.h"
#include "nntp/NntpCli.h"
#include "nntp/NntpParsers.h"
#include "platform/WinSock.h"

namespace {

// Exit codes, as the usage text lists them: a failed step, bad usage, and no connection.
constexpr int kExitStepFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConnect = 3;

// Printed to standard output by -h or --help, which then exits 0.
const char* kUsage = R"(usage: nntpcli [options] command [arguments] [command [arguments] ...]

Connects to a news server, runs the commands in order and quits. Data lines
(articles, overview lines, lists) go to standard output; the server's status
lines go to standard error. The run stops at the first step that fails, with
exit code 1 (2: bad usage, 3: no connection).

Options:
  --host SERVER         news server: a host name, nntps://HOST[:PORT] (TLS,
                        port 563) or nntp://HOST[:PORT] (plain text, port 119);
                        an IPv6 address goes in brackets in a URL
                        (default: $NNTPSERVER, else /etc/nntpserver, else "localhost")
  --port PORT           port number or service name (default: the URL's port,
                        else $NNTPPORT for a bare host name, else 563 with
                        --tls, else the service "nntp")
  --tls                 TLS from the start (NNTPS); nntps:// does the same
  --starttls            plain connection, then STARTTLS before anything else
  --ca-file FILE        also trust the certificate authorities in FILE (PEM);
                        the server's certificate and host name are always
                        checked
  --netrc               log in with the login and password that the netrc
                        file ($NETRC, else ~/.netrc) holds for the server
  --user NAME           log in with AUTHINFO USER/PASS before the commands
                        (default: $NNTPUSER when set)
  --password-file FILE  read the password from the first line of FILE;
                        otherwise it is taken from $NNTPPASS. A password is
                        never accepted on the command line, and it is sent
                        only over TLS (--tls, --starttls or nntps://).
  --timeout SECONDS     give up when the server stays silent this long
                        (default 120)
  --trace               copy every byte received to standard error
  --socks-server HOST   reach the news server through this SOCKS proxy
  --socks-port PORT     the proxy's port (default 1080)
  --socks-level LEVEL   SOCKS version: 4, 4A or 5 (default 5)
  --socks-user NAME     user name (SOCKS 5, which then logs in with the
                        password below) or user id (SOCKS 4 and 4A)
  --socks-password-file FILE
                        read the proxy password from the first line of FILE;
                        otherwise it is taken from $SOCKS_PASSWORD
  -h, --help            show this text

Commands (an article is a number or a message-id in angle brackets):
  group NAME                 select a group
  article ART | head ART | body ART | stat ART
  next | last                move the current article pointer
  xover RANGE                overview lines, each written as the server
                             sent it (RANGE like 1-, 5-9, 7)
  xhdr HEADER [RANGE]        one header of each article
  xpat HEADER RANGE PATTERN  articles whose HEADER matches PATTERN
  list                       the active groups
  list-active [WILDMAT]      the active groups matching WILDMAT
  list-overview-fmt          the fields of the overview lines
  newgroups SINCE            groups created since SINCE
  newnews GROUPS SINCE       message-ids of articles since SINCE
                             (SINCE: YYYYMMDD or YYYYMMDDhhmmss, in UTC)
  date                       the server's date and time (UTC)
  mode-reader                MODE READER
  help                       the server's help text
  post FILE                  post the article in FILE ("-": standard input);
                             line ends and leading periods are converted
  auth                       log in now (needs --netrc or --user)
  raw "COMMAND LINE"         any command answered by a multi-line reply
  quit                       end the session (done anyway at the end)

Examples:
  nntpcli --host news.example.org group pl.comp.lang.delphi xover 1- article 3
  nntpcli --host nntps://news.example.org --netrc group pl.comp.lang.delphi xover 1-
)";

// Standard output through one large buffer: data lines are copied in and
// written out in big blocks, with no per-line library call. A line as long as
// the buffer or longer is written straight through.
class TOutput {
 public:
  // Copies into the buffer while it fits. Otherwise it flushes, and writes a block larger than the
  // whole buffer straight through. Example: a 2^20-byte line exactly fills the emptied buffer, and
  // the following "\n" forces a flush first.
  void Append(const char* Data, size_t Len) {
    if (Len > sizeof FBuffer - FUsed) {
      Flush();
      if (Len > sizeof FBuffer) {
        WriteAll(Data, Len);
        return;
      }
    }
    std::memcpy(FBuffer + FUsed, Data, Len);
    FUsed += Len;
  }
  void Line(const std::string& L) {
    Append(L.data(), L.size());
    Append("\n", 1);
  }
  void Flush() {
    WriteAll(FBuffer, FUsed);
    FUsed = 0;
  }
  // The first write error, or 0.
  int Error() const { return FError; }

 private:
  // Loops over partial writes and retries on EINTR. A zero return is recorded as EIO. After the
  // first error every later write is dropped, and Run reports it at the end.
  void WriteAll(const char* Data, size_t Len) {
    while (Len > 0 && FError == 0) {
      ssize_t N = ::write(STDOUT_FILENO, Data, Len);
      if (N < 0 && errno == EINTR) continue;
      if (N <= 0) {
        FError = N < 0 ? errno : EIO;
        return;
      }
      Data += N;
      Len -= static_cast<size_t>(N);
    }
  }
  // One MiB, so a line of the client's maximum length still fits. The object is the global gOut,
  // not a stack variable.
  char FBuffer[1 << 20];
  size_t FUsed = 0;
  int FError = 0;
};

TOutput gOut;

// One step of the run: starts its command; the completion checks the result.
struct TStep {
  std::string Text;  // for messages
  // Only issues the request. The result comes back through OnRequestDone → RequestDone, which
  // starts the next step.
  std::function<void()> Start;
};

// Filled by ParseOptions, then completed and checked by main before the runner gets it.
struct TOptions {
  std::string Host;
  std::string Port;
  bool Tls = false;
  bool StartTls = false;
  std::string CaFile;
  bool Netrc = false;
  std::string User;
  std::string PasswordFile;
  int TimeoutSeconds = 120;
  bool Trace = false;
  std::string SocksServer;
  std::string SocksPort = "1080";
  std::string SocksLevel = "5";
  std::string SocksUser;
  std::string SocksPasswordFile;
  std::string SocksPassword;  // read from the file or the environment, never an argument
};

// Always ends the process with exit code 2.
[[noreturn]] void UsageError(const std::string& Msg) {
  std::fprintf(stderr, "nntpcli: %s\n(try: nntpcli --help)\n", Msg.c_str());
  std::exit(kExitUsage);
}

// An unset variable and an empty one both give Default.
std::string EnvOr(const char* Name, const std::string& Default) {
  const char* V = std::getenv(Name);
  return V && *V ? V : Default;
}

// Options are a table so that new ones slot in without touching the parser.
struct TOptionDef {
  const char* Name;
  // A value comes either inline as --name=value or from the next argument.
  bool TakesValue;
  std::function<void(TOptions&, const std::string&)> Apply;
};

const std::vector<TOptionDef>& OptionDefs() {
  static const std::vector<TOptionDef> Defs = {
      {"--host", true, [](TOptions& O, const std::string& V) { O.Host = V; }},
      {"--port", true, [](TOptions& O, const std::string& V) { O.Port = V; }},
      {"--tls", false, [](TOptions& O, const std::string&) { O.Tls = true; }},
      {"--starttls", false, [](TOptions& O, const std::string&) { O.StartTls = true; }},
      {"--ca-file", true, [](TOptions& O, const std::string& V) { O.CaFile = V; }},
      {"--netrc", false, [](TOptions& O, const std::string&) { O.Netrc = true; }},
      {"--user", true, [](TOptions& O, const std::string& V) { O.User = V; }},
      {"--password-file", true, [](TOptions& O, const std::string& V) { O.PasswordFile = V; }},
      {"--timeout", true,
       [](TOptions& O, const std::string& V) {
         char* End = nullptr;
         long S = std::strtol(V.c_str(), &End, 10);
         // Rejects an empty value, trailing text such as "5s", and anything outside 1 to 86400
         // seconds.
         if (V.empty() || *End || S < 1 || S > 86400) UsageError("--timeout needs a number of seconds (1-86400)");
         O.TimeoutSeconds = static_cast<int>(S);
       }},
      {"--trace", false, [](TOptions& O, const std::string&) { O.Trace = true; }},
      {"--socks-server", true, [](TOptions& O, const std::string& V) { O.SocksServer = V; }},
      {"--socks-port", true, [](TOptions& O, const std::string& V) { O.SocksPort = V; }},
      {"--socks-level", true, [](TOptions& O, const std::string& V) { O.SocksLevel = V; }},
      {"--socks-user", true, [](TOptions& O, const std::string& V) { O.SocksUser = V; }},
      {"--socks-password-file", true, [](TOptions& O, const std::string& V) { O.SocksPasswordFile = V; }},
  };
  return Defs;
}

// Parses the options in front of the commands; returns the index of the first command word.
int ParseOptions(int Argc, char** Argv, TOptions& O) {
  // Index 0 is the program name.
  int I = 1;
  for (; I < Argc; ++I) {
    std::string A = Argv[I];
    // "--" ends the options; the word after it is the first command.
    if (A == "--") return I + 1;
    if (A == "-h" || A == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    // rfind(…, 0) == 0 is a prefix test. It catches --password, --password=x and --passwd before
    // the '=' split, but lets --password-file through. The message never echoes the value.
    if (A.rfind("--pass", 0) == 0 && A.rfind("--password-file", 0) != 0)
      UsageError("a password is never taken from the command line: use --password-file FILE or $NNTPPASS");
    if (A.rfind("--socks-pass", 0) == 0 && A.rfind("--socks-password-file", 0) != 0)
      UsageError("a password is never taken from the command line: use --socks-password-file FILE or $SOCKS_PASSWORD");
    // The first word that is not an option (including a lone "-") starts the commands.
    if (A.size() < 2 || A[0] != '-') break;
    std::string Name = A, Value;
    bool HasInline = false;
    if (size_t Eq = A.find('='); Eq != std::string::npos) {
      Name = A.substr(0, Eq);
      Value = A.substr(Eq + 1);
      HasInline = true;
    }
    const TOptionDef* Def = nullptr;
    for (const TOptionDef& S : OptionDefs())
      if (Name == S.Name) Def = &S;
    if (!Def) UsageError("unknown option " + Name);
    if (Def->TakesValue && !HasInline) {
      if (I + 1 >= Argc) UsageError(Name + " needs a value");
      Value = Argv[++I];
    } else if (!Def->TakesValue && HasInline) {
      UsageError(Name + " takes no value");
    }
    Def->Apply(O, Value);
  }
  // Equals Argc when only options were given; Plan then reports that no command was given.
  return I;
}

// Only the first line of the file counts, and a trailing CR from CR LF files is stripped. Without
// a file the variable is used, and an unset variable gives "".
std::string ReadSecret(const std::string& File, const char* EnvName) {
  std::string P;
  if (!File.empty()) {
    std::ifstream F(File, std::ios::binary);
    if (!F) UsageError("cannot read the password file " + File + ": " + std::strerror(errno));
    std::getline(F, P);
    if (!P.empty() && P.back() == '\r') P.pop_back();
  } else {
    P = EnvOr(EnvName, "");
  }
  return P;
}

std::string ReadPassword(const TOptions& O) { return ReadSecret(O.PasswordFile, "NNTPPASS"); }

// The wire form of a text article: CR LF line ends and doubled leading
// periods. The last line end is left off because the terminator brings its own.
std::string WireForm(const std::string& Text) {
  // Example: "first\n.lead\n" becomes "first\r\n..lead" with no final CR LF. The reserve leaves
  // room for some doubled periods.
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 32 + 2);
  size_t Pos = 0;
  while (Pos < Text.size()) {
    size_t Nl = Text.find('\n', Pos);
    size_t End = Nl == std::string::npos ? Text.size() : Nl;
    size_t LineEnd = End > Pos && Text[End - 1] == '\r' ? End - 1 : End;
    // Writes a separator before every line but the first. The Pos > 0 test covers an empty first
    // line, which leaves Out empty: "\nx" becomes "\r\nx".
    if (!Out.empty() || Pos > 0) Out += "\r\n";
    // Only a non-empty line beginning with '.' is stuffed; an empty line gets nothing.
    if (LineEnd > Pos && Text[Pos] == '.') Out += '.';
    Out.append(Text, Pos, LineEnd - Pos);
    if (Nl == std::string::npos) break;
    Pos = Nl + 1;
  }
  return Out;
}

// Optional uses this list to tell an optional argument from the next command. So a word equal to a
// command name can never be an optional argument.
bool IsCommandWord(const std::string& W) {
  static const char* const kWords[] = {"group", "article", "head", "body", "stat", "next", "last", "xover",
                                       "xhdr", "xpat", "list", "list-active", "list-overview-fmt", "newgroups",
                                       "newnews", "date", "mode-reader", "help", "post", "auth", "raw", "quit"};
  for (const char* K : kWords)
    if (W == K) return true;
  return false;
}

// "<x>" gives the id without brackets; "<>" is refused. A number may have at most 10 digits, so
// stoll cannot overflow, and must lie in 1..2^31−1. Leading zeros are accepted: "007" gives 7.
bool ParseArticle(const std::string& A, std::int32_t& Number, std::string& ID) {
  if (A.size() >= 3 && A.front() == '<' && A.back() == '>') {
    ID = A.substr(1, A.size() - 2);
    return true;
  }
  if (A.empty() || A.size() > 10 || A.find_first_not_of("0123456789") != std::string::npos) return false;
  long long N = std::stoll(A);
  if (N < 1 || N > 0x7FFFFFFF) return false;
  Number = static_cast<std::int32_t>(N);
  return true;
}

bool ParseSince(const std::string& S, double& Since) {
  if ((S.size() != 8 && S.size() != 14) || S.find_first_not_of("0123456789") != std::string::npos) return false;
  // In the 8-digit form the time fields are absent and read as 0, i.e. midnight.
  auto Field = [&](size_t From, size_t Len) { return S.size() >= From + Len ? std::stoi(S.substr(From, Len)) : 0; };
  // EncodeDateTime's result decides whether the date is valid.
  return EncodeDateTime(Field(0, 4), Field(4, 2), Field(6, 2), Field(8, 2), Field(10, 2), Field(12, 2), Since);
}

// Plan builds the step list from the arguments; Run creates the client, wires its events and runs
// the Qt event loop until Finish ends it.
class TRunner {
 public:
  TRunner(TOptions Opts, std::string Password) : FOpts(std::move(Opts)), FPassword(std::move(Password)) {}

  // Builds the steps from the command words; usage errors end the program.
  void Plan(int Argc, char** Argv, int First);
  int Run();

 private:
  void Line(const std::string& L) { gOut.Line(L); }
  // Flushing first puts the data lines written so far ahead of this status line.
  void Status(const std::string& L) {
    gOut.Flush();  // keeps data and status lines in order on a shared terminal
    std::fprintf(stderr, "%s\n", L.c_str());
  }
  // Data lines received before the failure are flushed first, then the run ends with Code.
  void Fail(int Code, const std::string& Msg) {
    gOut.Flush();
    std::fprintf(stderr, "nntpcli: %s\n", Msg.c_str());
    Finish(Code);
  }
  void Finish(int Code);
  void NextStep();
  void RequestDone(TNntpRequest Rq, std::uint16_t Error);
  std::string ErrorText(std::uint16_t Error);
  void Add(std::string Text, std::function<void()> Start) { FSteps.push_back({std::move(Text), std::move(Start)}); }
  void Login();

  TOptions FOpts;
  std::string FPassword;
  // Created in Run, so the step lambdas built by Plan can use it only once Run has started.
  std::unique_ptr<TNntpCli> FCli;
  std::vector<TStep> FSteps;
  // Index of the next step. Once a step has started, FNext − 1 is that step and FNext is its
  // 1-based number in messages. 0 means no step has started yet, i.e. still connecting.
  size_t FNext = 0;
  bool FQuitPlanned = false;
  int FExitCode = 0;
  // Set by the first Finish; later completions and timer ticks are then ignored.
  bool FFinished = false;
  // Silence is checked once a second, so receiving costs no timer work.
  QTimer FIdle;
  // FReceived counts bytes reported by OnDisplay. FReceivedAtTick starts at −1 so that the first
  // tick never counts as silence.
  long long FReceived = 0;
  long long FReceivedAtTick = -1;
  int FSilentSeconds = 0;
  // Articles are read and converted while planning, so an unreadable file is a usage error before
  // any connection. Steps refer to them by index. FPostStream keeps the current article's stream
  // alive while Post reads it.
  std::vector<std::string> FPostBodies;
  std::unique_ptr<std::istringstream> FPostStream;
  // The server ended the session in an orderly way (no socket error).
  bool FClosedByServer = false;
};

void TRunner::Plan(int Argc, char** Argv, int I) {
  auto Need = [&](const std::string& Cmd, int Count) {
    if (I + Count >= Argc) UsageError(Cmd + " needs " + std::to_string(Count) + " argument(s)");
  };
  auto ArticleStep = [&](const std::string& Cmd, TNntpRequest Kind) {
    Need(Cmd, 1);
    std::string A = Argv[++I];
    std::int32_t N = 0;
    std::string ID;
    if (!ParseArticle(A, N, ID)) UsageError(Cmd + ": \"" + A + "\" is neither an article number nor <message-id>");
    // Kind, N and ID are captured by value because the step runs long after Plan returns.
    Add(Cmd + " " + A, [this, Kind, N, ID] {
      TNntpCli* X = FCli.get();
      const bool ById = !ID.empty();
      switch (Kind) {
        // Kind picks the command family, and ById picks the message-id or number form. The default
        // branch serves stat.
        case nntpArticleByNumber: ById ? X->ArticleByID(ID, nullptr) : X->ArticleByNumber(N, nullptr); break;
        case nntpHeadByNumber: ById ? X->HeadByID(ID, nullptr) : X->HeadByNumber(N, nullptr); break;
        case nntpBodyByNumber: ById ? X->BodyByID(ID, nullptr) : X->BodyByNumber(N, nullptr); break;
        default: ById ? X->StatByID(ID) : X->StatByNumber(N); break;
      }
    });
  };
  // An optional argument is present when the next word is not a command.
  auto Optional = [&]() -> std::string { return I + 1 < Argc && !IsCommandWord(Argv[I + 1]) ? Argv[++I] : ""; };
  if (I >= Argc) UsageError("no command given");
  for (; I < Argc; ++I) {
    const std::string Cmd = Argv[I];
    // Since quit must be the last step, any word after it is refused.
    if (FQuitPlanned) UsageError("nothing can follow quit");
    if (Cmd == "group") {
      Need(Cmd, 1);
      std::string G = Argv[++I];
      Add("group " + G, [this, G] { FCli->Group(G); });
    } else if (Cmd == "article") {
      ArticleStep(Cmd, nntpArticleByNumber);
    } else if (Cmd == "head") {
      ArticleStep(Cmd, nntpHeadByNumber);
    } else if (Cmd == "body") {
      ArticleStep(Cmd, nntpBodyByNumber);
    } else if (Cmd == "stat") {
      ArticleStep(Cmd, nntpStatByNumber);
    } else if (Cmd == "next") {
      Add(Cmd, [this] { FCli->Next(); });
    } else if (Cmd == "last") {
      Add(Cmd, [this] { FCli->Last(); });
    } else if (Cmd == "xover") {
      Need(Cmd, 1);
      std::string R = Argv[++I];
      Add("xover " + R, [this, R] { FCli->XOver(R, nullptr); });
    } else if (Cmd == "xhdr") {
      Need(Cmd, 1);
      std::string H = Argv[++I];
      std::string R = Optional();
      Add("xhdr " + H + (R.empty() ? "" : " " + R), [this, H, R] { FCli->XHdr(nullptr, H, R); });
    } else if (Cmd == "xpat") {
      Need(Cmd, 3);
      std::string H = Argv[I + 1], R = Argv[I + 2], P = Argv[I + 3];
      I += 3;
      Add("xpat " + H + " " + R + " " + P, [this, H, R, P] { FCli->XPat(nullptr, H, R, P); });
    } else if (Cmd == "list") {
      Add(Cmd, [this] { FCli->List(nullptr); });
    } else if (Cmd == "list-active") {
      std::string W = Optional();
      Add("list-active " + W, [this, W] { FCli->ListActive(W, nullptr); });
    } else if (Cmd == "list-overview-fmt") {
      Add(Cmd, [this] { FCli->ListOverViewFmt(nullptr); });
    } else if (Cmd == "newgroups") {
      Need(Cmd, 1);
      std::string S = Argv[++I];
      double Since = 0;
      if (!ParseSince(S, Since)) UsageError("newgroups: SINCE must be YYYYMMDD or YYYYMMDDhhmmss");
      Add("newgroups " + S, [this, Since] { FCli->NewGroups(Since, true, "", nullptr); });
    } else if (Cmd == "newnews") {
      Need(Cmd, 2);
      std::string G = Argv[++I], S = Argv[++I];
      double Since = 0;
      if (!ParseSince(S, Since)) UsageError("newnews: SINCE must be YYYYMMDD or YYYYMMDDhhmmss");
      Add("newnews " + G + " " + S, [this, G, Since] { FCli->NewNews(Since, true, G, "", nullptr); });
    } else if (Cmd == "date") {
      Add(Cmd, [this] { FCli->Date(); });
    } else if (Cmd == "mode-reader") {
      Add(Cmd, [this] { FCli->ModeReader(); });
    } else if (Cmd == "help") {
      Add(Cmd, [this] { FCli->Help(nullptr); });
    } else if (Cmd == "post") {
      Need(Cmd, 1);
      std::string File = Argv[++I];
      std::string Text;
      // "-" reads all of standard input while planning, before the connection exists.
      if (File == "-") {
        std::ostringstream S;
        S << std::cin.rdbuf();
        Text = S.str();
      } else {
        std::ifstream F(File, std::ios::binary);
        if (!F) UsageError("post: cannot read " + File + ": " + std::strerror(errno));
        std::ostringstream S;
        S << F.rdbuf();
        Text = S.str();
      }
      FPostBodies.push_back(WireForm(Text));
      size_t Index = FPostBodies.size() - 1;
      Add("post " + File, [this, Index] {
        FPostStream = std::make_unique<std::istringstream>(FPostBodies[Index]);
        FCli->Post(FPostStream.get());
      });
    } else if (Cmd == "auth") {
      // User already holds the --netrc login or $NNTPUSER here, because main resolves both before
      // calling Plan.
      if (FOpts.User.empty()) UsageError("auth needs --netrc or --user (or $NNTPUSER)");
      Add(Cmd, [this] { Login(); });
    } else if (Cmd == "raw") {
      Need(Cmd, 1);
      std::string L = Argv[++I];
      // The raw line is shown only by its command word, in case it carries a secret.
      Add("raw " + L.substr(0, L.find(' ')), [this, L] { FCli->AnyCommand(L, nullptr); });
    } else if (Cmd == "quit") {
      FQuitPlanned = true;
      Add(Cmd, [this] { FCli->Quit(); });
    } else {
      UsageError("unknown command \"" + Cmd + "\"");
    }
  }
  // An implicit login goes first unless an explicit "auth" step was planned, which may then sit
  // anywhere among the commands.
  if (!FOpts.User.empty()) {
    bool Explicit = false;
    for (const TStep& S : FSteps) Explicit |= S.Text == "auth";
    if (!Explicit) FSteps.insert(FSteps.begin(), TStep{"auth", [this] { Login(); }});
  }
  // TLS before any other command, the login among them.
  if (FOpts.StartTls) FSteps.insert(FSteps.begin(), TStep{"starttls", [this] { FCli->StartTls(); }});
  // Appended only when no quit was given; the resulting order is starttls, auth, the commands,
  // quit.
  if (!FQuitPlanned) Add("quit", [this] { FCli->Quit(); });
}

void TRunner::Login() {
  // The client refuses too; this says what to do about it.
  if (!FCli->TlsActive()) {
    Fail(kExitStepFailed, "auth: a password is sent only over TLS: use --tls, --starttls or an nntps:// server");
    return;
  }
  FCli->Authenticate();
}

// The order of the checks matters: TLS codes, the line-length code, an orderly close, other socket
// codes, and finally the server's own reply.
std::string TRunner::ErrorText(std::uint16_t Error) {
  if (Error >= kTlsErrHandshake && Error <= kTlsErrProtocol) {
    // The socket's text names the fault ("TLS: certificate of ... has expired").
    const std::string& Why = FCli->ErrorMessage().empty() ? FCli->WSocket()->TlsErrorText() : FCli->ErrorMessage();
    return Why.empty() ? "TLS error " + std::to_string(Error) : Why;
  }
  if (Error == winsock::WSAEMSGSIZE)
    return "the server sent a line longer than the limit of " + std::to_string(TNntpCli::kMaxLineLength >> 20) +
           " MiB (" + std::to_string(TNntpCli::kMaxLineLength) + " bytes)";
  // The client reports a reply cut short as a reset; the socket saw an
  // orderly close, which is no network fault.
  if (FClosedByServer && Error >= 10000 && Error < 12000)
    return FNext == 0 ? "the server closed the connection without a greeting"
                      : "the server closed the connection before the reply was complete";
  if (Error >= 10000 && Error < 12000) return "error " + std::to_string(Error) + " (" + SocketErrorText(Error) + ")";
  const std::string& L = FCli->LastResponse();
  // For a refused command, LastResponse is the server's reply line, e.g. "411 …" for an unknown
  // group.
  return L.empty() ? "error " + std::to_string(Error) : L;
}

// Only the first call counts. QCoreApplication::exit makes exec return, and Run returns FExitCode.
void TRunner::Finish(int Code) {
  if (FFinished) return;
  FFinished = true;
  FExitCode = Code;
  FIdle.stop();
  QCoreApplication::exit(Code);
}

// When a quit step exists it usually ends the run in RequestDone; this branch covers running out
// of steps.
void TRunner::NextStep() {
  if (FNext >= FSteps.size()) {
    Finish(0);
    return;
  }
  // FNext is advanced before Start, so a completion that arrives during Start already sees this
  // step as current.
  const TStep& S = FSteps[FNext++];
  try {
    S.Start();
  } catch (const Exception& E) {
    // An exception from starting a request becomes a failure of this step.
    Fail(kExitStepFailed, S.Text + ": " + E.Message());
  }
}

void TRunner::RequestDone(TNntpRequest Rq, std::uint16_t Error) {
  if (FFinished) return;
  // Any completion of the connect request is handled as a failure here; a successful connect
  // continues through OnSessionConnected.
  if (Rq == nntpConnect) {
    Fail(kExitConnect, "cannot connect to " + FOpts.Host + " port " + FOpts.Port + ": " + ErrorText(Error));
    return;
  }
  const std::string& Step = FSteps[FNext - 1].Text;
  if (Error != 0) {
    Fail(kExitStepFailed, "step " + std::to_string(FNext) + " (" + Step + ") failed: " + ErrorText(Error));
    return;
  }
  // The success reply goes to standard error before the next step starts.
  Status(FCli->LastResponse());
  if (Rq == nntpQuit) {
    Finish(0);
    return;
  }
  NextStep();
}

int TRunner::Run() {
  FCli = std::make_unique<TNntpCli>(nullptr);
  TNntpCli* C = FCli.get();
  C->SetHost(FOpts.Host);
  C->SetPort(FOpts.Port);
  C->SetUseTls(FOpts.Tls);
  C->SetTlsCaFile(FOpts.CaFile);
  C->SetUserName(FOpts.User);
  C->SetPassWord(FPassword);
  // Overwrites the runner's own copy once the client has it.
  std::fill(FPassword.begin(), FPassword.end(), '\0');
  if (!FOpts.SocksServer.empty()) {
    TWSocket* S = C->WSocket();
    // A bad SOCKS server, port or level ends the run with exit code 2 before connecting.
    try {
      S->SetSocksServer(FOpts.SocksServer);
      S->SetSocksPort(FOpts.SocksPort);
      S->SetSocksLevel(FOpts.SocksLevel);
    } catch (const Exception& E) {
      std::fprintf(stderr, "nntpcli: %s\n", E.Message().c_str());
      return kExitUsage;
    }
    S->SetSocksUsercode(FOpts.SocksUser);
    // A password is set only for SOCKS 5; for 4 and 4A the usercode serves as the user id.
    if (!FOpts.SocksUser.empty() && FOpts.SocksLevel == "5") {
      S->SetSocksAuthentication(socksAuthenticateUsercode);
      S->SetSocksPassword(FOpts.SocksPassword);
    }
    std::fill(FOpts.SocksPassword.begin(), FOpts.SocksPassword.end(), '\0');
    S->OnSocksError = [](TObject*, std::int32_t Code, const std::string& Msg) {
      std::fprintf(stderr, "nntpcli: socks proxy: %s (#%d)\n", Msg.c_str(), static_cast<int>(Code));
    };
  }

  FIdle.setInterval(1000);
  QObject::connect(&FIdle, &QTimer::timeout, [this] {
    // Counts whole ticks without new bytes. With --timeout 1, the first tick that sees no new
    // bytes since the previous tick fires, so the silence lasted between 1 and 2 seconds.
    FSilentSeconds = FReceived == FReceivedAtTick ? FSilentSeconds + 1 : 0;
    FReceivedAtTick = FReceived;
    if (FSilentSeconds < FOpts.TimeoutSeconds) return;
    const std::string Silent = "nothing came from the server for " + std::to_string(FOpts.TimeoutSeconds) +
                               " s (--timeout)";
    // Abort comes before Fail, and Fail sets FFinished, so any completion Abort causes is ignored.
    FCli->Abort();
    if (FNext == 0)
      Fail(kExitStepFailed, "timed out connecting to " + FOpts.Host + " port " + FOpts.Port + ": " + Silent);
    else
      Fail(kExitStepFailed, "step " + std::to_string(FNext) + " (" + FSteps[FNext - 1].Text + ") timed out: " + Silent);
  });
  // Sees the bytes as received; they are counted for the idle check and copied to standard error
  // with --trace.
  C->OnDisplay = [this](TObject*, const char* Msg, std::int32_t Len) {
    if (FOpts.Trace) std::fwrite(Msg, 1, static_cast<size_t>(Len), stderr);
    FReceived += Len;
  };
  // The greeting is printed as a status line and the first step starts.
  C->OnSessionConnected = [this](TObject*, std::uint16_t) {
    Status(FCli->LastResponse());
    NextStep();
  };
  C->OnRequestDone = [this](TObject*, TNntpRequest Rq, std::uint16_t E) { RequestDone(Rq, E); };
  // Fires before the completion of a request the close cut short.
  C->OnSessionClosed = [this](TObject*, std::uint16_t E) { FClosedByServer = E == 0; };
  // Every data line, overview lines included, is written as received.
  C->OnMessageLine = [this](TObject*) { Line(FCli->LastResponse()); };
  C->OnXHdrLine = [this](TObject*) { Line(FCli->LastResponse()); };
  // The reply line current at that point is printed as a status line.
  C->OnDataAvailable = [this](TObject*, std::uint16_t) { Status(FCli->LastResponse()); };

  // Started before Connect, so a silent connect is timed out as well, with the "connecting"
  // message.
  FIdle.start();
  try {
    C->Connect();
  } catch (const Exception& E) {
    std::fprintf(stderr, "nntpcli: cannot connect to %s port %s: %s\n", FOpts.Host.c_str(), FOpts.Port.c_str(),
                 E.Message().c_str());
    // An exception thrown by Connect itself counts as a connect failure.
    return kExitConnect;
  }
  // Skips the loop if the run already finished during Connect; QCoreApplication::exit does nothing
  // when no event loop is running, so exec would otherwise never return.
  if (!FFinished) QCoreApplication::exec();
  FCli.reset();
  gOut.Flush();
  // A failed write to standard output turns any exit code into 1.
  if (gOut.Error() != 0) {
    std::fprintf(stderr, "nntpcli: cannot write the output: %s\n", std::strerror(gOut.Error()));
    return kExitStepFailed;
  }
  return FExitCode;
}

}  // namespace

// Resolves the server and login first, refusing bad combinations with exit code 2, and only then
// creates the Qt application and the runner.
int main(int Argc, char** Argv) {
  TOptions Opts;
  int First = ParseOptions(Argc, Argv, Opts);
  TNewsServer Server;
  if (Opts.Host.empty()) {
    Server = DefaultNewsServer();
    if (!Server.Error.empty()) UsageError(Server.Error + " ($NNTPSERVER or " + kNewsServerFile + ")");
  } else {
    std::string Error;
    if (!ParseNewsServer(Opts.Host, Server, Error)) UsageError(Error);
    // A bare host name takes its port from the environment, as the default server does.
    if (Opts.Host.find("://") == std::string::npos) Server.Port = EnvOr("NNTPPORT", "");
  }
  // The TLS consistency checks depend on whether the server string, from --host or else
  // $NNTPSERVER, was given as a URL.
  const bool Url = (Opts.Host.empty() ? EnvOr("NNTPSERVER", "") : Opts.Host).find("://") != std::string::npos;
  if (Opts.Tls && Opts.StartTls) UsageError("--tls and --starttls exclude each other");
  if (Url && !Server.Tls && Opts.Tls) UsageError("an nntp:// server speaks plain text: give it as nntps:// for --tls");
  if (Server.Tls && Opts.StartTls) UsageError("an nntps:// server speaks TLS from the start: leave out --starttls");
  Opts.Tls = Opts.Tls || Server.Tls;
  Opts.Host = Server.Host;
  // Port precedence: --port, then the server's port, then kNntpsPort with TLS, then the service
  // name "nntp".
  if (Opts.Port.empty()) Opts.Port = !Server.Port.empty() ? Server.Port : Opts.Tls ? kNntpsPort : "nntp";
  if (!Opts.CaFile.empty() && !Opts.Tls && !Opts.StartTls) UsageError("--ca-file needs --tls, --starttls or nntps://");
  std::string NetrcPassword;
  if (Opts.Netrc) {
    if (!Opts.User.empty()) UsageError("--netrc and --user exclude each other");
    const TNetrcEntry Entry = NetrcLookup(Opts.Host);
    if (!Entry.Error.empty()) UsageError(Entry.Error);
    if (!Entry.Found || Entry.Login.empty())
      UsageError("no login for " + Opts.Host + " in " + NetrcPath() + " (machine " + Opts.Host +
                 " login NAME password SECRET)");
    Opts.User = Entry.Login;
    NetrcPassword = Entry.Password;
  }
  if (Opts.User.empty()) Opts.User = EnvOr("NNTPUSER", "");
  // Refused before any password is read or connection made; PasswordNeverAppearsInOutput relies on
  // this.
  if (!Opts.User.empty() && !Opts.Tls && !Opts.StartTls)
    UsageError("a password is sent only over TLS: use --tls, --starttls or an nntps:// server");
  // The SOCKS password is read only when SOCKS 5 will log in with it.
  if (!Opts.SocksServer.empty() && !Opts.SocksUser.empty() && Opts.SocksLevel == "5")
    Opts.SocksPassword = ReadSecret(Opts.SocksPasswordFile, "SOCKS_PASSWORD");

  QCoreApplication App(Argc, Argv);
  // Picks the password from netrc with --netrc, else from the file or $NNTPPASS, and none when no
  // user is set.
  TRunner Runner(Opts, Opts.User.empty() ? std::string() : Opts.Netrc ? NetrcPassword : ReadPassword(Opts));
  std::fill(NetrcPassword.begin(), NetrcPassword.end(), '\0');
  // Plan may still end the program with a usage error, for example on an unreadable post file.
  Runner.Plan(Argc, Argv, First);
  int Code = Runner.Run();
  // Everything is written and the session is closed: the library teardown
  // would only cost time.
  std::fflush(stderr);
  // _exit skips static destructors and stdio flushing; stderr was flushed above and gOut was
  // flushed in Run.
  _exit(Code);
}
