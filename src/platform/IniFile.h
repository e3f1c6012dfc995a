#pragma once
// INI files as the host's desktop files use them: read and written in place,
// key by key, every write reaching the disk at once.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Component.h"

class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

// Section and key names compare without regard to ASCII case. Values are
// 8-bit text. Reads never fail: a missing file, section, key or an unreadable
// value gives the caller's default. A write that cannot reach the disk raises
// EIniFileException "Unable to write to <path>"; everything else in the file
// (other sections, other keys, comments, line ends) is left as it was.
class TIniFile : public TObject {
 public:
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }

  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  std::vector<std::string> ReadSection(const std::string& Section) const;

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // Signed decimal, or hexadecimal after "0x"/"0X"; anything else is Default.
  int32_t ReadInteger(const std::string& Section, const std::string& Ident,
                      int32_t Default) const;
  // Read as an integer: any non-zero value is true.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;

  void WriteString(const std::string& Section, const std::string& Ident,
                   const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Ident, int32_t Value);
  void WriteBool(const std::string& Section, const std::string& Ident, bool Value);

  void DeleteKey(const std::string& Section, const std::string& Ident);
  void EraseSection(const std::string& Section);

 private:
  std::string FFileName;
};

namespace inifile {
// The integer rule of the reader, on its own: false when Text is unreadable.
bool ParseInteger(const std::string& Text, int32_t& Value);
}  // namespace inifile
