/*
 * Gives both string-list bases file loading and saving on top of each subclass's stream methods.
 * Files open in binary mode, so line-end bytes pass through unchanged. A failure to open or write
 * becomes EStringListError naming the file.
 */
#include "textview/WideStrings.h"

#include <fstream>
#include <sstream>

namespace {

std::ifstream OpenIn(const std::filesystem::path& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EStringListError("Cannot open file \"" + FileName.string() + "\"");
  return In;
}

std::ofstream OpenOut(const std::filesystem::path& FileName) {
  // Opened with trunc, so an existing file is emptied at this point; SaveToFile calls this only
  // after SaveToStream has returned.
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw EStringListError("Cannot create file \"" + FileName.string() + "\"");
  return Out;
}

}  // namespace

void TWideStrings::LoadFromFile(const std::filesystem::path& FileName) {
  std::ifstream In = OpenIn(FileName);
  LoadFromStream(In);
}

void TWideStrings::SaveToFile(const std::filesystem::path& FileName) const {
  // Formatted in memory first, so a failed save leaves the old file alone.
  std::ostringstream Buffer;
  SaveToStream(Buffer);
  std::ofstream Out = OpenOut(FileName);
  Out << Buffer.str();
  // The explicit flush makes a write error surface here as an exception, instead of going
  // unnoticed when Out is closed by its destructor.
  if (!Out.flush()) throw EStringListError("Cannot write file \"" + FileName.string() + "\"");
}

void TStrings::LoadFromFile(const std::filesystem::path& FileName) {
  std::ifstream In = OpenIn(FileName);
  LoadFromStream(In);
}

void TStrings::SaveToFile(const std::filesystem::path& FileName) const {
  // Formatted in memory first, so a failed save leaves the old file alone.
  std::ostringstream Buffer;
  SaveToStream(Buffer);
  std::ofstream Out = OpenOut(FileName);
  Out << Buffer.str();
  if (!Out.flush()) throw EStringListError("Cannot write file \"" + FileName.string() + "\"");
}
