/*
 * Keeps no state but the file name: every read loads and parses the whole file again, and every
 * write loads it, edits its list of lines and stores it back. Load splits the file into lines and
 * remembers the line end and whether the last line had one. FindSection and FindKey turn a name
 * into line indices by taking the first match, compared without regard to ASCII case. Writes pass
 * CheckEntry first, so an edit never adds a line break or a header.
 */
#include "platform/IniFile.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <limits>

namespace {

// The file split into lines; the line end the file already uses is kept.
struct TIniLines {
  std::vector<std::string> Lines;
  std::string Eol = "\n";
  // False when the last line had no line end, so Store writes it back without one; a missing or
  // empty file leaves it true.
  bool FinalEol = true;
};

QString QPath(const std::string& Name) { return QFile::decodeName(QByteArray::fromStdString(Name)); }

TIniLines Load(const std::string& FileName) {
  TIniLines r;
  QFile f(QPath(FileName));
  if (!f.open(QIODevice::ReadOnly)) return r;
  const QByteArray data = f.readAll();
  std::string text(data.constData(), static_cast<size_t>(data.size()));
  // One CRLF anywhere decides for the whole file: "a\r\nb\n" is stored again as "a\r\nb\r\n".
  if (text.find("\r\n") != std::string::npos) r.Eol = "\r\n";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    // Only a '\r' just before the line end is dropped. "a\nb" gives {"a","b"} with FinalEol false,
    // and "a\n" gives {"a"}, because the loop stops with pos at the end.
    size_t lineEnd = (end > pos && text[end - 1] == '\r') ? end - 1 : end;
    r.Lines.emplace_back(text, pos, lineEnd - pos);
    if (nl == std::string::npos) {
      r.FinalEol = false;
      break;
    }
    pos = nl + 1;
  }
  return r;
}

void Store(const std::string& FileName, const TIniLines& Ini) {
  std::string text;
  for (size_t i = 0; i < Ini.Lines.size(); ++i) {
    text += Ini.Lines[i];
    // Every line gets the line end except the last, which gets it only with FinalEol, so an
    // unedited file comes back as it was read.
    if (i + 1 < Ini.Lines.size() || Ini.FinalEol) text += Ini.Eol;
  }
  // Written through a temporary file where the folder allows it, so a failed
  // write never leaves the desktop file half written.
  QSaveFile f(QPath(FileName));
  // Without a temporary file the write goes straight to the target, so the whole-file replace is
  // then lost.
  f.setDirectWriteFallback(true);
  bool ok = f.open(QIODevice::WriteOnly);
  if (ok) ok = f.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
  // A failed open or write discards the temporary file; any failure ends in the exception.
  if (ok) ok = f.commit();
  else f.cancelWriting();
  if (!ok) throw EIniFileException("Unable to write to " + FileName);
}

std::string Trim(const std::string& S) {
  // Only spaces and tabs count here, not the other control bytes.
  size_t b = S.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = S.find_last_not_of(" \t");
  return S.substr(b, e - b + 1);
}

bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    // Only ASCII letters fold; bytes above 127 must match exactly.
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A section header line gives its name.
bool SectionName(const std::string& Line, std::string& Name) {
  std::string t = Trim(Line);
  if (t.empty() || t[0] != '[') return false;
  size_t close = t.find(']');
  // A missing ']' makes the rest of the line the name; text after ']' is ignored, so "[Net] x"
  // names "Net".
  Name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

// A "key=value" line gives its key and value.
bool KeyValue(const std::string& Line, std::string& Key, std::string& Value) {
  std::string t = Trim(Line);
  // The first '=' splits the line, so a value may hold '=': "a = b=c" gives key "a" and value
  // "b=c".
  if (t.empty() || t[0] == ';' || t[0] == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  Key = Trim(t.substr(0, eq));
  Value = Trim(t.substr(eq + 1));
  return !Key.empty();
}

// Index of the section's header line and the end of its body, or false.
bool FindSection(const TIniLines& Ini, const std::string& Section, size_t& Header, size_t& End) {
  std::string name;
  for (size_t i = 0; i < Ini.Lines.size(); ++i) {
    if (!SectionName(Ini.Lines[i], name) || !SameText(name, Section)) continue;
    Header = i;
    End = i + 1;
    while (End < Ini.Lines.size() && !SectionName(Ini.Lines[End], name)) ++End;
    return true;
  }
  return false;
}

bool FindKey(const TIniLines& Ini, size_t From, size_t To, const std::string& Ident,
             size_t& Index, std::string& Value) {
  std::string key;
  for (size_t i = From; i < To; ++i) {
    // Value is overwritten by every key line scanned, so callers use it only when true is
    // returned.
    if (KeyValue(Ini.Lines[i], key, Value) && SameText(key, Ident)) {
      Index = i;
      return true;
    }
  }
  return false;
}

// Names and values that would change the file's structure are refused
// rather than written as something else.
void CheckEntry(const std::string& FileName, const std::string& Section, const std::string& Ident,
                const std::string* Value) {
  auto hasBreak = [](const std::string& S) { return S.find_first_of("\r\n") != std::string::npos; };
  // A ']' would close the header early, a '=' in the key would move the split, and a leading '['
  // or ';' would turn the key line into a header or a comment.
  bool bad = Section.empty() || hasBreak(Section) || Section.find(']') != std::string::npos ||
             Trim(Ident).empty() || hasBreak(Ident) || Ident.find('=') != std::string::npos ||
             Trim(Ident)[0] == '[' || Trim(Ident)[0] == ';' || (Value && hasBreak(*Value));
  if (bad) throw EIniFileException("Invalid section, key or value for " + FileName);
}

}  // namespace

namespace inifile {

bool ParseInteger(const std::string& Text, int32_t& Value) {
  std::string t = Trim(Text);
  // "0x" alone falls through to the decimal path and fails at 'x'; a sign before "0x" fails there
  // too.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    // Up to 32 bits of hexadecimal; the high bit gives a negative value.
    if (t.size() - 2 > 8) return false;
    uint32_t v = 0;
    for (size_t i = 2; i < t.size(); ++i) {
      char c = t[i];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    // "0xFFFFFFFF" becomes -1 and "0x7FFFFFFF" becomes 2147483647.
    Value = static_cast<int32_t>(v);
    return true;
  }
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  // A lone "+" or "-" is refused.
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // The bound is checked after each digit, so v never overflows. It lets 2147483648 through for
    // "-2147483648", and the range check below then refuses "+2147483648".
    if (v > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

}  // namespace inifile

// Opens nothing; the file need not exist until the first write.
TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {}

bool TIniFile::SectionExists(const std::string& Section) const {
  TIniLines ini = Load(FFileName);
  size_t header = 0, end = 0;
  return FindSection(ini, Section, header, end);
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  TIniLines ini = Load(FFileName);
  size_t header = 0, end = 0, index = 0;
  std::string value;
  // Only the body of the first section with that name is searched.
  return FindSection(ini, Section, header, end) && FindKey(ini, header + 1, end, Ident, index, value);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& Section) const {
  std::vector<std::string> keys;
  TIniLines ini = Load(FFileName);
  size_t header = 0, end = 0;
  if (!FindSection(ini, Section, header, end)) return keys;
  std::string key, value;
  for (size_t i = header + 1; i < end; ++i)
    if (KeyValue(ini.Lines[i], key, value)) keys.push_back(key);
  return keys;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  TIniLines ini = Load(FFileName);
  size_t header = 0, end = 0, index = 0;
  std::string value;
  if (FindSection(ini, Section, header, end) && FindKey(ini, header + 1, end, Ident, index, value))
    return value;
  return Default;
}

int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident,
                              int32_t Default) const {
  int32_t value = Default;
  // A missing key reads as "", which does not parse, so it gives Default just as an unreadable
  // value does.
  if (!inifile::ParseInteger(ReadString(Section, Ident, std::string()), value)) return Default;
  return value;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  // "2" reads as true and "0x0" as false.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Ident,
                           const std::string& Value) {
  CheckEntry(FFileName, Section, Ident, &Value);
  TIniLines ini = Load(FFileName);
  size_t header = 0, end = 0, index = 0;
  std::string old;
  if (!FindSection(ini, Section, header, end)) {
    // A new section goes at the end of the file, after a blank line unless the last line is
    // already blank.
    if (!ini.Lines.empty() && !Trim(ini.Lines.back()).empty()) ini.Lines.emplace_back();
    ini.Lines.push_back("[" + Section + "]");
    ini.Lines.push_back(Ident + "=" + Value);
    ini.FinalEol = true;
  } else if (FindKey(ini, header + 1, end, Ident, index, old)) {
    // The key keeps its spelling; only its value changes.
    std::string key;
    // The line is rebuilt from the trimmed key, so "  Port = 21" written with "2121" becomes
    // "Port=2121".
    KeyValue(ini.Lines[index], key, old);
    ini.Lines[index] = key + "=" + Value;
  } else {
    // After the section's last non-blank line, so blank separators stay.
    size_t at = end;
    while (at > header + 1 && Trim(ini.Lines[at - 1]).empty()) --at;
    // With body {"a=1", "", ""} the two trailing blanks are skipped and the key goes right after
    // "a=1". An empty body puts it right after the header.
    ini.Lines.insert(ini.Lines.begin() + static_cast<std::ptrdiff_t>(at), Ident + "=" + Value);
    // When the new line is the last in the file, it gets a line end too.
    if (at == ini.Lines.size() - 1) ini.FinalEol = true;
  }
  Store(FFileName, ini);
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value) {
  // Decimal text, which ParseInteger reads back unchanged.
  WriteString(Section, Ident, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Ident, bool Value) {
  WriteString(Section, Ident, Value ? "1" : "0");
}

void TIniFile::DeleteKey(const std::string& Section, const std::string& Ident) {
  TIniLines ini = Load(FFileName);
  size_t header = 0, end = 0, index = 0;
  std::string value;
  if (!FindSection(ini, Section, header, end) || !FindKey(ini, header + 1, end, Ident, index, value))
    return;
  // Only the first matching line goes; a missing file, section or key writes nothing.
  ini.Lines.erase(ini.Lines.begin() + static_cast<std::ptrdiff_t>(index));
  Store(FFileName, ini);
}

void TIniFile::EraseSection(const std::string& Section) {
  TIniLines ini = Load(FFileName);
  size_t header = 0, end = 0;
  if (!FindSection(ini, Section, header, end)) return;
  // The header goes together with its whole body, including comments and blank lines, up to the
  // next header.
  ini.Lines.erase(ini.Lines.begin() + static_cast<std::ptrdiff_t>(header),
                  ini.Lines.begin() + static_cast<std::ptrdiff_t>(end));
  Store(FFileName, ini);
}
