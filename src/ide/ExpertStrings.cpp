/*
 * Gives the text for each id, or an empty string for any other id.
 */
#include "ide/ExpertStrings.h"

std::string LoadStr(TExpertStringId Id) {
  switch (Id) {
    case sExpertName: return "Grupy dyskusyjne o Delphi";
    case sMenuCaption: return "Zorniak";
  }
  return std::string();
}
