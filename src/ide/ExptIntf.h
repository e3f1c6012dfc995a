#pragma once
// The host IDE's published expert interface, shared by the host and its
// plug-ins. Every object is reference counted: a new one has a count of 1,
// AddRef and Release return the new count and Release frees it at 0.
// Strings cross the boundary as std::string (8-bit text); host and plug-in
// share the C++ runtime, so either side may free what the other allocated.
//
// Only the operations in each class are part of the contract; their order is
// the slot order and must not change.

#include <cstdint>
#include <functional>
#include <string>

// The host's main window, as an opaque handle (a QWidget* on this platform).
using THandle = void*;

class TInterface {
 public:
  virtual int32_t AddRef() { return ++FRefCount; }
  virtual int32_t Release() {
    int32_t count = --FRefCount;
    if (count == 0) delete this;
    return count;
  }
  virtual int32_t GetVersion() { return 3; }

 protected:
  TInterface() = default;
  virtual ~TInterface() = default;
  TInterface(const TInterface&) = delete;
  TInterface& operator=(const TInterface&) = delete;

 private:
  int32_t FRefCount = 1;
};

// Releases an interface object that may be missing.
inline void ReleaseIntf(TInterface* Intf) {
  if (Intf) Intf->Release();
}

enum TExpertStyle : int32_t { esStandard = 0, esForm = 1, esProject = 2, esAddIn = 3 };

// Bit set of TExpertStateFlag.
using TExpertState = uint8_t;
enum TExpertStateFlag : uint8_t { esEnabled = 1, esChecked = 2 };

class TIExpert : public TInterface {
 public:
  virtual std::string GetName() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetComment() = 0;
  virtual std::string GetPage() = 0;
  virtual uintptr_t GetGlyph() = 0;
  virtual TExpertStyle GetStyle() = 0;
  virtual TExpertState GetState() = 0;
  virtual std::string GetIDString() = 0;
  virtual std::string GetMenuText() = 0;
  virtual void Execute() = 0;
};

// Menu item flags, a bit set of 1 << TIMenuFlag.
enum TIMenuFlag : int32_t {
  mfInvisible = 0, mfEnabled = 1, mfVisible = 2, mfChecked = 3, mfBreak = 4, mfBarBreak = 5,
  mfRadioItem = 6
};
using TIMenuFlags = uint32_t;
constexpr TIMenuFlags MenuFlag(TIMenuFlag F) { return TIMenuFlags{1} << F; }

class TIMenuItemIntf;
// A click handler bound to its object; Sender is the item clicked, owned by
// the host for the duration of the call.
using TIMenuClickEvent = std::function<void(TIMenuItemIntf* Sender)>;

class TIMenuItemIntf : public TInterface {
 public:
  virtual bool DestroyMenuItem() = 0;
  virtual int32_t GetIndex() = 0;
  virtual int32_t GetItemCount() = 0;
  virtual TIMenuItemIntf* GetItem(int32_t Index) = 0;
  virtual std::string GetName() = 0;
  virtual TIMenuItemIntf* GetParent() = 0;
  virtual TIMenuItemIntf* InsertItem(int32_t Index, const std::string& Caption,
                                     const std::string& Name, const std::string& Hint,
                                     int32_t ShortCut, int32_t Context, int32_t GroupIndex,
                                     TIMenuFlags Flags, TIMenuClickEvent EventHandler) = 0;
  virtual std::string GetCaption() = 0;
  virtual bool SetCaption(const std::string& Caption) = 0;
  virtual TIMenuFlags GetFlags() = 0;
  virtual bool SetFlags(TIMenuFlags Mask, TIMenuFlags Flags) = 0;
};

class TIMainMenuIntf : public TInterface {
 public:
  virtual TIMenuItemIntf* GetMenuItems() = 0;
  virtual TIMenuItemIntf* FindMenuItem(const std::string& Name) = 0;
};

enum TFileNotification : int32_t {
  fnFileOpening = 0, fnFileOpened = 1, fnFileClosing = 2, fnProjectOpening = 3,
  fnProjectOpened = 4, fnProjectClosing = 5, fnAddedToProject = 6, fnRemovedFromProject = 7,
  fnDefaultDesktopLoad = 8, fnDefaultDesktopSave = 9, fnProjectDesktopLoad = 10,
  fnProjectDesktopSave = 11
};
enum TEventNotification : int32_t { enBeforeCompile = 0, enAfterCompile = 1 };

class TIAddInNotifier : public TInterface {
 public:
  virtual void FileNotification(TFileNotification NotifyCode, const std::string& FileName,
                                bool& Cancel) = 0;
  virtual void EventNotification(TEventNotification NotifyCode, bool& Cancel) = 0;
};

class TIToolServices : public TInterface {
 public:
  virtual THandle GetParentHandle() = 0;
  virtual TIMainMenuIntf* GetMainMenu() = 0;
  virtual bool AddNotifier(TIAddInNotifier* AddInNotifier) = 0;
  virtual bool RemoveNotifier(TIAddInNotifier* AddInNotifier) = 0;
  virtual void RaiseException(const std::string& Message) = 0;
};

// Hands an expert to the host, which takes over its reference.
using TExpertRegisterProc = bool (*)(TIExpert* Expert);
using TExpertTerminateProc = void (*)();
// The one entry every plug-in exports.
using TExpertInitProc = bool (*)(TIToolServices* ToolServices, TExpertRegisterProc RegisterProc,
                                 TExpertTerminateProc* Terminate);

#define ZK_EXPERT_ENTRY_NAME "INITEXPERT0017"
