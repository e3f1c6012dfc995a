#include "textview/UrlDetect.h"

#include <QChar>
#include <algorithm>
#include <iterator>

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

// The code point that ends just before index I (I > 0).
char32_t CodePointBefore(std::u16string_view T, int I) {
  char16_t C = T[I - 1];
  if (QChar::isLowSurrogate(C) && I >= 2 && QChar::isHighSurrogate(T[I - 2]))
    return QChar::surrogateToUcs4(T[I - 2], C);
  return C;
}

// Scripts written without blanks between words: their text runs straight into
// a link, so their characters bound it like a blank.
bool IsUnspacedScript(char32_t C) {
  switch (QChar::script(C)) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
    case QChar::Script_Yi:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Khmer:
    case QChar::Script_Myanmar:
      return true;
    default:
      return false;
  }
}

// A letter, digit or combining mark of a script written with blanks: it makes
// one word with the link text beside it. Symbols and emoji do not.
bool JoinsWord(char32_t C) {
  if (C < 0x80) return IsAsciiAlnum(static_cast<char16_t>(C));
  return (QChar::isLetterOrNumber(C) || QChar::isMark(C)) && !IsUnspacedScript(C);
}

// A scheme starts a URL only where no scheme character and no word of the
// surrounding text runs into it: "xhttp:" and "żhttp:" are not "http:".
bool SchemeMayStartAt(std::u16string_view T, int I) {
  if (I == 0) return true;
  char16_t P = T[I - 1];
  if (P == '+' || P == '-' || P == '.' || P == '@' || P == '_') return false;
  return !JoinsWord(CodePointBefore(T, I));
}

// A "www." host name starts where no host-name character runs into it.
bool WwwMayStartAt(std::u16string_view T, int I) {
  return SchemeMayStartAt(T, I) && (I == 0 || T[I - 1] != '/');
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
  return IsAsciiAlnum(C) || C == '-' ||
         (C >= 0x80 && !EndsUrl(C) && (QChar(C).isLetterOrNumber() || QChar(C).isMark()));
}

// Bracket pairs a URL may carry when it opened them: ASCII, fullwidth, and the
// CJK angle, corner, lenticular and tortoise-shell brackets.
constexpr char16_t kBrackets[][2] = {
    {u'(', u')'},     {u'[', u']'},     {u'{', u'}'},     {0xFF08, 0xFF09}, {0xFF3B, 0xFF3D},
    {0xFF5B, 0xFF5D}, {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D}, {0x300E, 0x300F},
    {0x3010, 0x3011}, {0x3014, 0x3015}, {0x3016, 0x3017}, {0x3018, 0x3019}, {0x301A, 0x301B}};
constexpr int kBracketKinds = static_cast<int>(std::size(kBrackets));

// Index of the bracket pair C belongs to, or -1; Closing tells which side.
int BracketKind(char16_t C, bool& Closing) {
  if (C < u'(' || (C > u'}' && C < 0x3008)) return -1;
  for (int K = 0; K < kBracketKinds; ++K) {
    if (C == kBrackets[K][0] || C == kBrackets[K][1]) {
      Closing = C == kBrackets[K][1];
      return K;
    }
  }
  return -1;
}

// Sentence punctuation that follows a URL rather than belongs to it.
bool IsTrailingPunctuation(char16_t C) {
  switch (C) {
    case u'.': case u',': case u';': case u':': case u'!': case u'?': case u'\'':
    case 0xFF01: case 0xFF1A: case 0xFF1B: case 0xFF1F:  // fullwidth ! : ; ?
      return true;
    default:
      return false;
  }
}

// Drops the trailing characters a sentence puts after a URL; a closing bracket
// stays when the URL opened it. The brackets of the span are counted once and
// the counts follow the trimming, so a long run of closers costs one pass.
int TrimTrailing(std::u16string_view T, int Start, int End) {
  int Opens[kBracketKinds] = {};
  int Closes[kBracketKinds] = {};
  bool Counted = false;
  while (End > Start) {
    char16_t C = T[End - 1];
    if (IsTrailingPunctuation(C)) {
      --End;
      continue;
    }
    bool Closing = false;
    int Kind = BracketKind(C, Closing);
    if (Kind < 0 || !Closing) break;
    if (!Counted) {
      Counted = true;
      for (int I = Start; I < End; ++I) {
        bool IsClose = false;
        int K = BracketKind(T[I], IsClose);
        if (K >= 0) ++(IsClose ? Closes : Opens)[K];
      }
    }
    if (Closes[Kind] <= Opens[Kind]) break;
    --Closes[Kind];
    --End;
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
// span or a zero length. The local part may hold letters of any script (as
// internationalized addresses do); an address is marked whole or not at all.
TUrlSpan TryEmail(std::u16string_view T, int At, int Floor) {
  int S = At;
  while (S > Floor) {
    char16_t P = T[S - 1];
    int Step = 1;
    if (P >= 0x80) {
      char32_t Cp = CodePointBefore(T, S);
      if (!JoinsWord(Cp)) break;
      Step = Cp > 0xFFFF ? 2 : 1;
    } else if (!IsAtext(P) && P != '.') {
      break;
    }
    if (At - (S - Step) > kMaxLocalPart) return {};
    S -= Step;
  }
  // Text that runs into the local part from before the floor would make this
  // a piece of a longer word.
  if (S > 0 && S == Floor && JoinsWord(CodePointBefore(T, S))) return {};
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
      if (SchemeMayStartAt(T, I)) {
        int End = TryScheme(T, I);
        if (End < 0 && WwwMayStartAt(T, I)) End = TryWww(T, I);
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

std::vector<TWord> ScanWords(std::u16string_view Text, const TURLCollection& Types, char16_t Before,
                             char16_t After) {
  std::vector<TWord> Out;
  int N = static_cast<int>(Text.size());
  // A word of an address that a letter outside the URL characters runs into
  // is a piece of a longer address ("łukasz@" is not "ukasz@"): plain text.
  auto JoinsAt = [&](int I) {
    char16_t C = I < 0 ? Before : I >= N ? After : Text[static_cast<size_t>(I)];
    if (C < 0x80 || QChar::isSurrogate(C)) return false;
    return JoinsWord(C);
  };
  int I = 0;
  bool First = true;
  while (I < N) {
    if (!First)
      while (I < N && !IsUrlChar(Text[I])) ++I;
    First = false;
    int S = I;
    while (I < N && IsUrlChar(Text[I])) ++I;
    if (I > S) {
      int Type = MatchWord(Text.substr(S, I - S), Types);
      if (Type == 0 && (JoinsAt(S - 1) || JoinsAt(I))) Type = -1;
      Out.push_back({S, I - S, Type});
    }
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
