#include "platform/Component.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : FOwner(AOwner) {
  if (FOwner) FOwner->Insert(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Owned components go newest first, as they were created on top of each other.
  while (!FComponents.empty()) {
    TComponent* C = FComponents.back();
    FComponents.pop_back();
    C->FOwner = nullptr;
    delete C;
  }
  if (FOwner) FOwner->Remove(this);
}

void TComponent::Remove(TComponent* C) {
  auto It = std::find(FComponents.begin(), FComponents.end(), C);
  if (It != FComponents.end()) FComponents.erase(It);
}
