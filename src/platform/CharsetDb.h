#pragma once
// Stand-in for the system's MIME character-set database: a read-only table
// from character-set names to an optional alias and an optional code page.
//
// The table is the text file "charsets.txt". The program looks for it, in
// this order: beside the running executable; in the source tree's data/
// folder (developer builds); otherwise it uses the copy compiled into the
// program from the same file. The file is read once, on first use.
//
// File format: one character set a line, "#" starts a comment. The first
// word is the name; after it, in any order, "alias=NAME" and "cp=NUMBER".
// Names compare without regard to ASCII letter case.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace charsetdb {

struct TEntry {
  std::string Alias;               // empty when the name is no alias
  std::optional<int> CodePage;     // none when the name has no code page
};

class TDatabase {
 public:
  // Reads the file format above. Lines that do not fit it are skipped and
  // counted in Rejected(); a repeated name keeps its first line.
  static TDatabase Parse(std::string_view Text);

  // The entry of Name, compared without regard to letter case; nullptr when
  // there is none. Does not allocate.
  const TEntry* Find(std::string_view Name) const;

  // The lookup rule: one level of alias, then the code page; 1252 when either
  // step finds nothing (an empty name included).
  int CodePageOf(std::string_view Name) const;

  std::size_t Size() const { return FEntries.size(); }
  int Rejected() const { return FRejected; }

 private:
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>{}(S); }
  };
  struct TEqual {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const noexcept { return A == B; }
  };
  std::unordered_map<std::string, TEntry, THash, TEqual> FEntries;  // keys in lower case
  std::size_t FLongest = 0;
  int FRejected = 0;
};

// The program's database, loaded once (see above for where from).
const TDatabase& Instance();

// Where Instance() was loaded from: a file path, or "(built-in)".
const std::string& Source();

// Instance().CodePageOf(Name).
int CodePageOf(std::string_view Name);

// The compiled-in copy of data/charsets.txt.
std::string_view BuiltinText();

}  // namespace charsetdb
