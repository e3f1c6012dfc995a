/*
 * Builds the program's charset table once. Load tries charsets.txt beside the executable, then
 * under the configured data directory. It falls back to the compiled-in text when no file can be
 * read and yields at least one entry. Parse turns the text into lower-cased name keys, Find looks
 * a name up without allocating, and CodePageOf follows one alias before taking the code page,
 * defaulting to 1252. The free CodePageOf puts a one-entry cache in front of the shared instance.
 */
#include "platform/CharsetDb.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>

namespace charsetdb {
namespace {

// Generated at configure time from data/charsets.txt.
#include "CharsetsBuiltin.inc"

// The longest accepted name. Find's stack key buffer relies on no stored key being longer than
// this.
constexpr std::size_t kMaxName = 64;

char Lower(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\r'; }

std::string_view NextWord(std::string_view& Line) {
  std::size_t i = 0;
  while (i < Line.size() && IsSpace(Line[i])) ++i;
  std::size_t j = i;
  while (j < Line.size() && !IsSpace(Line[j])) ++j;
  std::string_view word = Line.substr(i, j - i);
  Line.remove_prefix(j);
  return word;
}

bool ValidName(std::string_view Name) {
  if (Name.empty() || Name.size() > kMaxName) return false;
  for (char c : Name)
    if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127 || c == '=') return false;
  return true;
}

std::string ReadFile(const std::string& Path, bool& Ok) {
  Ok = false;
  std::ifstream in(Path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  // A file that cannot be opened has already returned with Ok false. A read error also leaves Ok
  // false, so Load skips that candidate.
  Ok = !in.bad();
  return s.str();
}

std::string ExecutableDir() {
  char buf[4096];
  // readlink adds no terminating zero; the length it returns bounds the copy.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

struct TLoaded {
  TDatabase Db;
  std::string From;
};

TLoaded Load() {
  std::string candidates[2];
  std::string dir = ExecutableDir();
  if (!dir.empty()) candidates[0] = dir + "/charsets.txt";
#ifdef ZK_DATA_DIR
  candidates[1] = std::string(ZK_DATA_DIR) + "/charsets.txt";
#endif
  for (const auto& path : candidates) {
    if (path.empty()) continue;
    bool ok;
    std::string text = ReadFile(path, ok);
    if (!ok) continue;
    TDatabase db = TDatabase::Parse(text);
    if (db.Size() == 0) continue;  // an empty or foreign file does not replace the table
    return {std::move(db), path};
  }
  return {TDatabase::Parse(kBuiltinCharsets), "(built-in)"};
}

const TLoaded& Loaded() {
  // Initialized once, on the first call, and C++ makes that initialization thread-safe. Instance
  // and Source share this one load.
  static const TLoaded loaded = Load();
  return loaded;
}

}  // namespace

TDatabase TDatabase::Parse(std::string_view Text) {
  TDatabase db;
  while (!Text.empty()) {
    std::size_t eol = Text.find('\n');
    std::string_view line = Text.substr(0, eol);
    // Without a newline, the rest of the text is the last line.
    Text.remove_prefix(eol == std::string_view::npos ? Text.size() : eol + 1);
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    std::string_view name = NextWord(line);
    if (name.empty()) continue;
    bool good = ValidName(name);
    TEntry entry;
    for (std::string_view word = NextWord(line); good && !word.empty(); word = NextWord(line)) {
      // A second alias= or cp= word fails both tests and falls into the else branch, which rejects
      // the whole line.
      if (word.substr(0, 6) == "alias=" && entry.Alias.empty() && ValidName(word.substr(6))) {
        entry.Alias = std::string(word.substr(6));
      } else if (word.substr(0, 3) == "cp=" && !entry.CodePage) {
        int value = 0;
        auto v = word.substr(3);
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
        // The number must fill the whole word and be positive: "cp=12x" and "cp=0" both reject the
        // line.
        if (ec != std::errc() || end != v.data() + v.size() || value <= 0) good = false;
        else entry.CodePage = value;
      } else {
        good = false;
      }
    }
    if (!good) {
      ++db.FRejected;
      continue;
    }
    std::string key;
    for (char c : name) key += Lower(c);
    if (key.size() > db.FLongest) db.FLongest = key.size();
    // emplace leaves an existing key untouched, so the first line for a name wins.
    db.FEntries.emplace(std::move(key), std::move(entry));
  }
  return db;
}

const TEntry* TDatabase::Find(std::string_view Name) const {
  // A name longer than every key cannot match, and this check keeps the copy inside the 64-byte
  // buffer.
  if (Name.empty() || Name.size() > FLongest) return nullptr;
  char key[kMaxName];
  for (std::size_t i = 0; i < Name.size(); ++i) key[i] = Lower(Name[i]);
  auto it = FEntries.find(std::string_view(key, Name.size()));
  return it == FEntries.end() ? nullptr : &it->second;
}

int TDatabase::CodePageOf(std::string_view Name) const {
  const TEntry* e = Find(Name);
  if (e && !e->Alias.empty()) e = Find(e->Alias);  // one level only
  if (!e || !e->CodePage) return 1252;
  return *e->CodePage;
}

const TDatabase& Instance() { return Loaded().Db; }

const std::string& Source() { return Loaded().From; }

int CodePageOf(std::string_view Name) {
  // Every body line asks again for the same name: remember the last answer.
  // GUI thread only; a per-thread string would keep the library from unloading.
  static std::string lastName;
  static int lastPage = 0;
  // lastPage is 0 only before the first lookup, because every answer is 1252 or a positive cp
  // value. The check stops an empty Name from matching the empty initial lastName.
  if (lastPage != 0 && Name == lastName) return lastPage;
  const int page = Instance().CodePageOf(Name);
  // Longer names are still answered but not remembered.
  if (Name.size() <= 32) {
    lastName.assign(Name.data(), Name.size());
    lastPage = page;
  }
  return page;
}

std::string_view BuiltinText() { return kBuiltinCharsets; }

}  // namespace charsetdb
