#pragma once
// The component model every layer builds on: owned components, assignable
// events and the base exception class.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

// Base of every exception the components raise; carries a message only.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  ~Exception() override = default;
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class TObject {
 public:
  virtual ~TObject() = default;
};

// An event is an assignable function member; an unassigned one is skipped:
//   if (OnSessionClosed) OnSessionClosed(this, Error);
template <class... Args>
using TEvent = std::function<void(Args...)>;

using TNotifyEvent = TEvent<TObject* /*Sender*/>;

// A component is destroyed by its owner. Deleting an owned component directly
// is fine too: it leaves its owner's list first.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(std::string AName) { FName = std::move(AName); }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(static_cast<size_t>(Index)); }

  // True from the start of the most derived destructor (see Destroying()).
  bool IsDestroying() const { return FDestroying; }

 protected:
  // Called first thing by destructors that must know they are going away
  // before their members are torn down.
  void Destroying() { FDestroying = true; }

 private:
  void Insert(TComponent* C) { FComponents.push_back(C); }
  void Remove(TComponent* C);

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;
  bool FDestroying = false;
};
