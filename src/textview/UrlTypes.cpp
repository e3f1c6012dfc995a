/*
 * Builds and edits the ordered list of URL types. Defaults feeds twelve entries through
 * AddOrUpdate, which keeps names unique by updating a matching entry in place, and Assign rebuilds
 * the list from another list by the same rule.
 */
#include "textview/UrlTypes.h"

TURLCollection TURLCollection::Defaults() {
  TURLCollection C;
  for (const char* N : {"e-mail", "http", "file", "mailto", "ftp", "https", "gopher", "nntp",
                        "prospero", "telnet", "news", "wais"})
    C.AddOrUpdate(TURLType{N, clWindowText, crDefault, true});
  return C;
}

int TURLCollection::AddOrUpdate(const TURLType& Item) {
  for (size_t I = 0; I < FItems.size(); ++I) {
    if (FItems[I].Name == Item.Name) {
      FItems[I].Color = Item.Color;
      FItems[I].Cursor = Item.Cursor;
      FItems[I].Underline = Item.Underline;
      return static_cast<int>(I);
    }
  }
  FItems.push_back(Item);
  return static_cast<int>(FItems.size()) - 1;
}

void TURLCollection::Assign(const TURLCollection& Source) {
  // A self-assignment goes through a copy, because clearing FItems first would also empty the
  // source being read.
  if (&Source == this) {
    TURLCollection Copy = Source;
    Assign(Copy);
    return;
  }
  FItems.clear();
  for (const TURLType& T : Source.FItems) AddOrUpdate(T);
}
