#pragma once
// The library's string table: texts the user sees, looked up by id.

#include <string>

enum TExpertStringId : int { sExpertName = 1, sMenuCaption = 2 };

std::string LoadStr(TExpertStringId Id);
