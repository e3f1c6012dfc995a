#include "textview/UrlDetect.h"

#include <QChar>
#include <algorithm>

namespace urldetect {

namespace {

constexpr int kMaxSchemeLength = 32;
constexpr int kMaxLocalPart = 64;
constexpr int kMaxDomain = 253;

bool IsAsciiAlpha(char16_t C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsAsciiDigit(char16_t C) { return C >= '0' && C <= '9'; }
bool IsAsciiAlnum(char16_t C) { return IsAsciiAlpha(C) || IsAsciiDigit(C); }
char16_t AsciiLower(char16_t C) { return (C >= 'A' && C <= 'Z') ? char16_t(C + 32) : C; }
char16_t AsciiUpper(char16_t C) { return (C >= 'a' && C <= 'z') ? char16_t(C - 32) : C; }

bool IsWordChar(char16_t C) {
  if (C < 0x80) return IsAsciiAlnum(C);
  return QChar(C).isLetterOrNumber() || QChar::isSurrogate(C);
}

// Characters that end a URL wherever they stand: white space and controls,
// angle brackets, quotes, and the few ASCII characters a URL never carries raw.
bool EndsUrl(char16_t C) {
  if (C <= 0x20 || C == 0x7F || (C >= 0x80 && C <= 0xA0)) return true;
  switch (C) {
    case '<': case '>': case '"': case '`': case '{': case '}': case '|': case '^':
    case 0x00AB: case 0x00BB: case 0x2039: case 0x203A:  // guillemets
    case 0x3001: case 0x3002: case 0xFF0C: case 0xFF0E: case 0xFEFF:
      return true;
    default:
      break;
  }
  if (C >= 0x2018 && C <= 0x201F) return true;  // typographic quotes
  if (C >= 0x2000 && C <= 0x200B) return true;  // spaces
  if (C == 0x1680 || C == 0x2028 || C == 0x2029 || C == 0x202F || C == 0x205F || C == 0x3000)
    return true;
  return false;
}

bool IsAtext(char16_t C) {
  if (IsAsciiAlnum(C)) return true;
  switch (C) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
    case '/': case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

bool IsLabelChar(char16_t C) {
  return IsAsciiAlnum(C) || C == '-' || (C >= 0x80 && !EndsUrl(C) && QChar(C).isLetterOrNumber());
}

// Drops the trailing characters a sentence puts after a URL; a closing bracket
// stays when the URL opened it.
int TrimTrailing(std::u16string_view T, int Start, int End) {
  while (End > Start) {
    char16_t C = T[End - 1];
    if (C == '.' || C == ',' || C == ';' || C == ':' || C == '!' || C == '?' || C == '\'') {
      --End;
      continue;
    }
    if (C == ')' || C == ']' || C == '}') {
      char16_t Open = C == ')' ? u'(' : C == ']' ? u'[' : u'{';
      int Opens = 0, Closes = 0;
      for (int I = Start; I < End; ++I) {
        if (T[I] == Open) ++Opens;
        else if (T[I] == C) ++Closes;
      }
      if (Closes > Opens) {
        --End;
        continue;
      }
    }
    break;
  }
  return End;
}

int BodyEnd(std::u16string_view T, int From) {
  int N = static_cast<int>(T.size());
  while (From < N && !EndsUrl(T[From])) ++From;
  return From;
}

// A host name of at least MinDots+1 labels starting at From; returns its end or
// -1. A trailing dot is not part of it.
int HostEnd(std::u16string_view T, int From, int MinDots) {
  int N = static_cast<int>(T.size());
  int I = From, Dots = 0, LastLabelStart = From, LastGoodEnd = -1;
  while (I < N && I - From <= kMaxDomain) {
    int LabelStart = I;
    while (I < N && IsLabelChar(T[I])) ++I;
    if (I == LabelStart) break;
    if (T[LabelStart] == '-' || T[I - 1] == '-') break;
    LastLabelStart = LabelStart;
    LastGoodEnd = I;
    if (I < N && T[I] == '.' && I + 1 < N && IsLabelChar(T[I + 1])) {
      ++Dots;
      ++I;
      continue;
    }
    break;
  }
  if (LastGoodEnd < 0 || LastGoodEnd - From > kMaxDomain) return -1;
  // Count only the dots inside the accepted name.
  Dots = 0;
  for (int K = From; K < LastGoodEnd; ++K)
    if (T[K] == '.') ++Dots;
  if (Dots < MinDots) return -1;
  (void)LastLabelStart;
  return LastGoodEnd;
}

bool HasBody(std::u16string_view T, int From, int End) {
  while (From < End && (T[From] == '/' || T[From] == '\\')) ++From;
  for (; From < End; ++From)
    if (IsWordChar(T[From])) return true;
  return false;
}

// Scheme URL at Start (a word start); returns its end or -1.
int TryScheme(std::u16string_view T, int Start) {
  int N = static_cast<int>(T.size());
  int J = Start;
  while (J < N && J - Start < kMaxSchemeLength && (IsAsciiAlnum(T[J]) || T[J] == '+' || T[J] == '-' || T[J] == '.'))
    ++J;
  if (J >= N || T[J] != ':') return -1;
  std::u16string Scheme;
  for (int K = Start; K < J; ++K) Scheme.push_back(AsciiLower(T[K]));
  const auto& Known = KnownSchemes();
  if (std::find(Known.begin(), Known.end(), std::u16string_view(Scheme)) == Known.end()) return -1;
  int End = TrimTrailing(T, Start, BodyEnd(T, J + 1));
  if (End <= J + 1 || !HasBody(T, J + 1, End)) return -1;
  return End;
}

// "www." host name at Start; returns its end or -1.
int TryWww(std::u16string_view T, int Start) {
  int N = static_cast<int>(T.size());
  if (N - Start < 4) return -1;
  for (int K = 0; K < 3; ++K)
    if (AsciiLower(T[Start + K]) != 'w') return -1;
  if (T[Start + 3] != '.') return -1;
  int H = HostEnd(T, Start + 4, 1);
  if (H < 0) return -1;
  int End = H;
  if (H < N && (T[H] == '/' || T[H] == ':' || T[H] == '?' || T[H] == '#'))
    End = TrimTrailing(T, Start, BodyEnd(T, H));
  return std::max(End, H);
}

// E-mail address around the '@' at At, not reaching before Floor; returns the
// span or a zero length.
TUrlSpan TryEmail(std::u16string_view T, int At, int Floor) {
  int S = At;
  while (S > Floor && (IsAtext(T[S - 1]) || T[S - 1] == '.')) {
    if (At - (S - 1) > kMaxLocalPart) return {};
    --S;
  }
  while (S < At && T[S] == '.') ++S;
  if (S == At || T[At - 1] == '.') return {};
  int N = static_cast<int>(T.size());
  if (At + 1 >= N) return {};
  int H = HostEnd(T, At + 1, 1);
  if (H < 0) return {};
  // The top-level label needs a letter and two characters at least.
  int Tld = H;
  while (Tld > At + 1 && T[Tld - 1] != '.') --Tld;
  bool Letter = false;
  for (int K = Tld; K < H; ++K)
    if (!IsAsciiDigit(T[K]) && T[K] != '-') Letter = true;
  if (H - Tld < 2 || !Letter) return {};
  return {S, H - S};
}

}  // namespace

const std::vector<std::u16string_view>& KnownSchemes() {
  static const std::vector<std::u16string_view> Schemes = {
      u"http", u"https", u"ftp", u"ftps", u"sftp", u"file", u"mailto", u"news", u"snews",
      u"nntp", u"gopher", u"prospero", u"telnet", u"wais", u"irc", u"ircs"};
  return Schemes;
}

std::vector<TUrlSpan> FindUrls(std::u16string_view T) {
  std::vector<TUrlSpan> Out;
  int N = static_cast<int>(T.size());
  int LastEnd = 0;
  int I = 0;
  while (I < N) {
    char16_t C = T[I];
    if (IsAsciiAlpha(C)) {
      bool WordStart = I == 0 || (!IsWordChar(T[I - 1]) && T[I - 1] != '+' && T[I - 1] != '-' &&
                                  T[I - 1] != '.' && T[I - 1] != '@' && T[I - 1] != '_');
      if (WordStart) {
        int End = TryScheme(T, I);
        if (End < 0 && T[I - (I > 0)] != '/') End = TryWww(T, I);
        if (End > I) {
          // Text right before a scheme URL cannot also make it an address.
          Out.push_back({I, End - I});
          LastEnd = I = End;
          continue;
        }
      }
    } else if (C == '@') {
      TUrlSpan E = TryEmail(T, I, LastEnd);
      if (E.Length > 0) {
        Out.push_back(E);
        LastEnd = I = E.Start + E.Length;
        continue;
      }
    }
    ++I;
  }
  return Out;
}

int MatchWord(std::u16string_view Word, const TURLCollection& Types) {
  int N = static_cast<int>(Word.size());
  for (int E = 1; E < Types.Count(); ++E) {
    const std::string& Name = Types.Items(E).Name;
    int P = static_cast<int>(Name.size());
    if (N <= P + 1) continue;
    bool Equal = Word[P] == ':';
    for (int K = 0; Equal && K < P; ++K)
      Equal = AsciiUpper(Word[K]) == AsciiUpper(static_cast<unsigned char>(Name[K]));
    if (Equal) return E;
  }
  if (Types.Count() == 0) return -1;
  size_t At = Word.find(u'@');
  if (At == std::u16string_view::npos || At == 0 || At + 1 >= Word.size()) return -1;
  size_t Dot = Word.find(u'.', At + 1);
  if (Dot == std::u16string_view::npos || Dot == At + 1) return -1;
  return 0;
}

std::vector<TWord> ScanWords(std::u16string_view Text, const TURLCollection& Types) {
  std::vector<TWord> Out;
  int N = static_cast<int>(Text.size());
  int I = 0;
  bool First = true;
  while (I < N) {
    if (!First)
      while (I < N && !IsUrlChar(Text[I])) ++I;
    First = false;
    int S = I;
    while (I < N && IsUrlChar(Text[I])) ++I;
    if (I > S) Out.push_back({S, I - S, MatchWord(Text.substr(S, I - S), Types)});
    if (I == S) ++I;
  }
  return Out;
}

std::pair<int, int> WidenRange(const std::function<char16_t(int)>& CharAt, int Length, int Start,
                               int End) {
  if (Length <= 0) return {0, -1};
  Start = std::clamp(Start, 0, Length);
  End = std::clamp(End, 0, Length);
  if (Start >= Length) Start = Length - 1;
  while (Start > 0 && IsUrlChar(CharAt(Start))) --Start;
  if (!IsUrlChar(CharAt(Start))) ++Start;
  while (End < Length && IsUrlChar(CharAt(End))) ++End;
  return {Start, End};
}

int LinkType(std::u16string_view Link, const TURLCollection& Types) {
  if (Types.Count() == 0) return -1;
  size_t Colon = Link.find(u':');
  if (Colon != std::u16string_view::npos && Colon > 0) {
    std::string Scheme;
    for (size_t K = 0; K < Colon; ++K) {
      char16_t C = AsciiLower(Link[K]);
      if (C >= 0x80) {
        Scheme.clear();
        break;
      }
      Scheme.push_back(static_cast<char>(C));
    }
    for (int E = 1; E < Types.Count(); ++E)
      if (!Scheme.empty() && Types.Items(E).Name == Scheme) return E;
    return Types.Count() - 1;
  }
  size_t At = Link.find(u'@', 1);
  if (At != std::u16string_view::npos && Link.size() > 1) return 0;
  return -1;
}

}  // namespace urldetect
