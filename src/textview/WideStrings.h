/*
 * Declares two abstract line-list interfaces of the same shape, one over UTF-16 lines and one over
 * 8-bit lines. Subclasses supply counting, access, editing, SetText and stream I/O. Add and Text
 * are built from Count, Insert and Get, and file loading and saving are built from the stream
 * methods. The file helpers report failures as EStringListError.
 */
#pragma once
// The toolkit's string-list contracts the rich text control's line lists
// follow: TStrings (8-bit) and TWideStrings (UTF-16).

#include <filesystem>
#include <iosfwd>
#include <string>

#include "platform/Component.h"

class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

class TWideStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual std::u16string Get(int Index) const = 0;
  virtual void Put(int Index, const std::u16string& S) = 0;
  virtual void Insert(int Index, const std::u16string& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  // Appends a line and returns its index.
  virtual int Add(const std::u16string& S) {
    // Count is read before Insert, so the returned index is the slot the new line lands in; for an
    // empty list it is 0.
    int I = Count();
    Insert(I, S);
    return I;
  }
  // All lines, each followed by CR LF.
  virtual std::u16string Text() const {
    std::u16string Out;
    // N is read once before the loop. An empty list gives an empty string, and a list holding one
    // empty line gives just CR LF.
    for (int I = 0, N = Count(); I < N; ++I) Out += Get(I) + u"\r\n";
    return Out;
  }
  virtual void SetText(const std::u16string& S) = 0;
  virtual void LoadFromStream(std::istream& Stream) = 0;
  virtual void SaveToStream(std::ostream& Stream) const = 0;
  void LoadFromFile(const std::filesystem::path& FileName);
  void SaveToFile(const std::filesystem::path& FileName) const;
};

class TStrings : public TObject {
 public:
  virtual int Count() const = 0;
  virtual std::string Get(int Index) const = 0;
  virtual void Put(int Index, const std::string& S) = 0;
  virtual void Insert(int Index, const std::string& S) = 0;
  virtual void Delete(int Index) = 0;
  virtual void Clear() = 0;
  virtual int Add(const std::string& S) {
    int I = Count();
    Insert(I, S);
    return I;
  }
  virtual std::string Text() const {
    std::string Out;
    for (int I = 0, N = Count(); I < N; ++I) Out += Get(I) + "\r\n";
    return Out;
  }
  virtual void SetText(const std::string& S) = 0;
  virtual void LoadFromStream(std::istream& Stream) = 0;
  virtual void SaveToStream(std::ostream& Stream) const = 0;
  void LoadFromFile(const std::filesystem::path& FileName);
  void SaveToFile(const std::filesystem::path& FileName) const;
};
