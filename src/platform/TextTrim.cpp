/*
 * Strips bytes up to and including space from both ends by moving two indices inward.
 */
#include "platform/TextTrim.h"

std::string TrimText(const std::string& S) {
  std::size_t B = 0, E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}
