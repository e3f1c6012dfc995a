// The plug-in as a host meets it: loaded with dlopen and driven through the
// expert interface by a fake host that counts every reference.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ide/ExptIntf.h"

namespace {

// Host objects are never freed by the count here, so a surplus Release shows
// up as a count below zero instead of a crash.
template <class Base>
class TCounted : public Base {
 public:
  // Count starts at 1 for the reference handed out. AddRef and Release never delete, and Releases
  // counts every Release call so tests can check exact numbers.
  int32_t AddRef() override { return ++Count; }
  int32_t Release() override {
    ++Releases;
    return --Count;
  }
  ~TCounted() override = default;
  int32_t Count = 1;
  int Releases = 0;
};

// TFakeItem needs the host pointer before TFakeHost is complete, so its host-using methods are
// defined after TFakeHost.
class TFakeHost;

// A menu item with no children whose name doubles as its caption. GetIndex, GetParent and
// InsertItem go through the host, so each can be made to fail.
class TFakeItem : public TCounted<TIMenuItemIntf> {
 public:
  TFakeItem(TFakeHost* Host, std::string Name, int32_t Index) : FHost(Host), FName(std::move(Name)), FIndex(Index) {}
  // Every mutating call reports failure; the entry code under test is expected to use only
  // InsertItem.
  bool DestroyMenuItem() override { return false; }
  int32_t GetIndex() override;
  int32_t GetItemCount() override { return 0; }
  TIMenuItemIntf* GetItem(int32_t) override { return nullptr; }
  std::string GetName() override { return FName; }
  TIMenuItemIntf* GetParent() override;
  TIMenuItemIntf* InsertItem(int32_t Index, const std::string& Caption, const std::string& Name,
                             const std::string& Hint, int32_t ShortCut, int32_t Context,
                             int32_t GroupIndex, TIMenuFlags Flags, TIMenuClickEvent EventHandler) override;
  std::string GetCaption() override { return FName; }
  bool SetCaption(const std::string&) override { return false; }
  TIMenuFlags GetFlags() override { return 0; }
  bool SetFlags(TIMenuFlags, TIMenuFlags) override { return false; }

  TFakeHost* FHost;
  std::string FName;
  int32_t FIndex;
};

// Hands out the root item and the separator through the host, so both are counted in Obtained.
class TFakeMainMenu : public TCounted<TIMainMenuIntf> {
 public:
  explicit TFakeMainMenu(TFakeHost* Host) : FHost(Host) {}
  TIMenuItemIntf* GetMenuItems() override;
  TIMenuItemIntf* FindMenuItem(const std::string& Name) override;
  TFakeHost* FHost;
};

// Records one InsertItem call; Into is the name of the item inserted into.
struct TInsertCall {
  std::string Into;
  int32_t Index;
  std::string Caption, Name, Hint;
  int32_t ShortCut, Context, GroupIndex;
  TIMenuFlags Flags;
  TIMenuClickEvent Handler;
};

// Every call the plug-in makes passes through Step, which can throw, and every object it is given
// passes through Give, which records and owns it.
class TFakeHost : public TCounted<TIToolServices> {
 public:
  // What the host's menu offers, and the one call that fails (by name).
  bool HasMainMenu = true, HasRoot = true, HasSeparator = true, HasParent = true;
  // The name given to Step that throws; empty means nothing fails.
  std::string FailAt;
  // Returned by GetParentHandle; the menu-click test expects the newsreader window to be parented
  // to it.
  QWidget* MainWindow = nullptr;

  // Each deleter casts back to the concrete type T it was given as, so the fakes are destroyed
  // with the host, not by their counts.
  std::vector<std::unique_ptr<TInterface, void (*)(TInterface*)>> Objects;
  std::vector<TInterface*> Obtained;  // every object the plug-in got from us
  std::vector<TInsertCall> Inserts;
  // Notifiers in the order given and taken back, so the failure test can compare the two vectors
  // whole.
  std::vector<TIAddInNotifier*> Added, Removed;
  // Messages passed to RaiseException; the entry is expected to report each failure here.
  std::vector<std::string> Raised;
  // Experts passed to Register, which is recorded before Step so that even a failed registration
  // is listed.
  std::vector<TIExpert*> Registered;

  // Throws "<Name> failed" when Name is FailAt; the failure test expects exactly that text to
  // reach RaiseException.
  void Step(const std::string& Name) {
    if (FailAt == Name) throw std::runtime_error(Name + " failed");
  }
  template <class T>
  T* Give(T* Object) {
    Objects.emplace_back(Object, [](TInterface* P) { delete static_cast<T*>(P); });
    Obtained.push_back(Object);
    return Object;
  }
  // -1 for any type other than an item or a main menu.
  int ReleasesOf(TInterface* P) const {
    if (auto* i = dynamic_cast<TFakeItem*>(P)) return i->Releases;
    if (auto* m = dynamic_cast<TFakeMainMenu*>(P)) return m->Releases;
    return -1;
  }

  THandle GetParentHandle() override {
    Step("GetParentHandle");
    return MainWindow;
  }
  TIMainMenuIntf* GetMainMenu() override {
    Step("GetMainMenu");
    return HasMainMenu ? Give(new TFakeMainMenu(this)) : nullptr;
  }
  // The notifier is recorded before Step, so one handed over on a failing call still has to appear
  // in Removed.
  bool AddNotifier(TIAddInNotifier* N) override {
    Added.push_back(N);
    Step("AddNotifier");
    return true;
  }
  // Never fails, so taking back a notifier can always be checked.
  bool RemoveNotifier(TIAddInNotifier* N) override {
    Removed.push_back(N);
    return true;
  }
  void RaiseException(const std::string& Message) override { Raised.push_back(Message); }
};

int32_t TFakeItem::GetIndex() {
  FHost->Step("GetIndex");
  return FIndex;
}
TIMenuItemIntf* TFakeItem::GetParent() {
  FHost->Step("GetParent");
  // Each call gives a new "HelpMenu" object, which is counted and must be released.
  return FHost->HasParent ? FHost->Give(new TFakeItem(FHost, "HelpMenu", 7)) : nullptr;
}
TIMenuItemIntf* TFakeItem::InsertItem(int32_t Index, const std::string& Caption, const std::string& Name,
                                      const std::string& Hint, int32_t ShortCut, int32_t Context,
                                      int32_t GroupIndex, TIMenuFlags Flags, TIMenuClickEvent EventHandler) {
  FHost->Step("InsertItem");
  FHost->Inserts.push_back({FName, Index, Caption, Name, Hint, ShortCut, Context, GroupIndex, Flags,
                            std::move(EventHandler)});
  // The new item carries the inserted name and index. Being the last object given, it is what the
  // tests treat as the kept entry.
  return FHost->Give(new TFakeItem(FHost, Name, Index));
}
TIMenuItemIntf* TFakeMainMenu::GetMenuItems() {
  FHost->Step("GetMenuItems");
  return FHost->HasRoot ? FHost->Give(new TFakeItem(FHost, "MainMenu1", 0)) : nullptr;
}
TIMenuItemIntf* TFakeMainMenu::FindMenuItem(const std::string& Name) {
  FHost->Step("FindMenuItem");
  // Only the separator can be found. Its index 4 is why the entry is expected at index 5.
  if (Name != "HelpProgGuideSeparater" || !FHost->HasSeparator) return nullptr;
  return FHost->Give(new TFakeItem(FHost, Name, 4));
}

// Register is a plain function pointer with no context, so it reaches the fixture's host through
// this global, which SetUp sets and TearDown clears.
TFakeHost* gHost = nullptr;
bool Register(TIExpert* Expert) {
  gHost->Registered.push_back(Expert);
  gHost->Step("Register");
  return true;
}

class ExpertEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gHost = &FHost;
    FHost.MainWindow = &FMainWindow;
    // Each test loads the library afresh and TearDown closes it.
    FLibrary = dlopen(ZK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(FLibrary, nullptr) << dlerror();
    // The entry is looked up by this exported name and called with the host, Register and a
    // terminate slot.
    FEntry = reinterpret_cast<TExpertInitProc>(dlsym(FLibrary, "INITEXPERT0017"));
    ASSERT_NE(FEntry, nullptr);
  }
  void TearDown() override {
    // The experts go before the code they run on.
    for (TIExpert* e : FHost.Registered)
      while (FLive && e->Release() > 0) {
      }
    // Each recorded Handler is the library's code, so it is destroyed here, before dlclose unmaps
    // that code.
    FHost.Inserts.clear();  // the click handlers are the library's code too
    if (FLibrary) dlclose(FLibrary);
    gHost = nullptr;
  }
  // terminate starts as null; any value written by the entry fails the expectation.
  bool Enter() {
    TExpertTerminateProc terminate = nullptr;
    bool r = FEntry(&FHost, &Register, &terminate);
    EXPECT_EQ(terminate, nullptr) << "the terminate procedure is never written";
    return r;
  }
  // Every object handed out, apart from the kept menu entry, released once.
  void ExpectTransientsReleasedOnce(const TInterface* Kept) {
    // A failure names the object by its position in Obtained, found from the address of the vector
    // element.
    for (TInterface* const& p : FHost.Obtained)
      if (p != Kept) {
        EXPECT_EQ(FHost.ReleasesOf(p), 1) << "object " << (&p - FHost.Obtained.data());
      }
  }

  QWidget FMainWindow;
  TFakeHost FHost;
  void* FLibrary = nullptr;
  TExpertInitProc FEntry = nullptr;
  bool FLive = true;
};

TEST_F(ExpertEntryTest, InsertsTheEntryDirectlyAfterTheSeparatorAndRegisters) {
  EXPECT_TRUE(Enter());
  EXPECT_TRUE(FHost.Raised.empty());
  ASSERT_EQ(FHost.Inserts.size(), 1u);
  const TInsertCall& c = FHost.Inserts[0];
  EXPECT_EQ(c.Into, "HelpMenu");
  // One past the separator's index 4.
  EXPECT_EQ(c.Index, 5);
  EXPECT_EQ(c.Caption, "Zorniak");
  EXPECT_EQ(c.Name, "HelpProjectExplorerItem");
  EXPECT_EQ(c.Hint, "");
  EXPECT_EQ(c.ShortCut, 0);
  EXPECT_EQ(c.Context, 0);
  EXPECT_EQ(c.GroupIndex, 0);
  EXPECT_EQ(c.Flags, 6u);
  EXPECT_TRUE(static_cast<bool>(c.Handler));

  ASSERT_EQ(FHost.Registered.size(), 1u);
  TIExpert* e = FHost.Registered[0];
  EXPECT_EQ(e->GetName(), "Grupy dyskusyjne o Delphi");
  EXPECT_EQ(e->GetIDString(), "Brelmont.Zorniak");
  EXPECT_EQ(e->GetStyle(), esAddIn);
  EXPECT_EQ(e->GetState(), 0);
  EXPECT_EQ(e->GetGlyph(), 0u);
  EXPECT_EQ(e->GetVersion(), 3);
  EXPECT_EQ(e->GetAuthor() + e->GetComment() + e->GetPage() + e->GetMenuText(), "");
  ASSERT_EQ(FHost.Added.size(), 1u);
  EXPECT_EQ(FHost.Added[0]->GetVersion(), 3);

  // Main menu, root items, separator and Help menu are released once each;
  // the inserted entry is held by the expert.
  ASSERT_EQ(FHost.Obtained.size(), 5u);
  TInterface* entry = FHost.Obtained.back();
  ExpectTransientsReleasedOnce(entry);
  EXPECT_EQ(FHost.ReleasesOf(entry), 0);
}

TEST_F(ExpertEntryTest, ExpertIsDestroyedAtTheLastReleaseOnly) {
  ASSERT_TRUE(Enter());
  ASSERT_EQ(FHost.Registered.size(), 1u);
  TIExpert* e = FHost.Registered[0];
  TInterface* entry = FHost.Obtained.back();
  // 1 + 1 = 2, then back to 1; while a reference remains, the notifier and entry stay held.
  EXPECT_EQ(e->AddRef(), 2);
  EXPECT_EQ(e->Release(), 1);
  EXPECT_TRUE(FHost.Removed.empty());
  EXPECT_EQ(FHost.ReleasesOf(entry), 0);

  // The last Release destroys the expert, which takes back its notifier and releases the entry.
  // FLive stops TearDown from releasing it again.
  EXPECT_EQ(e->Release(), 0);
  FLive = false;
  ASSERT_EQ(FHost.Removed.size(), 1u);
  EXPECT_EQ(FHost.Removed[0], FHost.Added[0]);
  ExpectTransientsReleasedOnce(nullptr);
  for (TInterface* p : FHost.Obtained) EXPECT_GE(FHost.ReleasesOf(p), 1);
}

TEST_F(ExpertEntryTest, MenuClickOpensOneWindowOwnedByTheHostMainWindow) {
  ASSERT_TRUE(Enter());
  ASSERT_EQ(FHost.Inserts.size(), 1u);
  auto zorniakWindows = [this]() {
    std::vector<QWidget*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == "Zorniak") found.push_back(w);
    return found;
  };
  // The sender belongs to the test, not to Give, so the click handler must not release it.
  TFakeItem sender(&FHost, "HelpProjectExplorerItem", 5);
  FHost.Inserts[0].Handler(&sender);
  std::vector<QWidget*> windows = zorniakWindows();
  ASSERT_EQ(windows.size(), 1u);
  QWidget* w = windows[0];
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isWindow());
  EXPECT_EQ(w->parentWidget(), &FMainWindow);
  // A second click must reuse the open window rather than create another.
  FHost.Inserts[0].Handler(&sender);
  EXPECT_EQ(zorniakWindows(), std::vector<QWidget*>{w});
  EXPECT_EQ(sender.Releases, 0) << "the sender is the host's";
}

struct MissingCase {
  const char* Label;
  // A pointer to the TFakeHost flag this case turns off.
  bool TFakeHost::*Flag;
  // How many objects the lookup chain gets before it stops: none without a main menu, then 1, 2
  // and 3 as each later step finds nothing.
  size_t Obtained;
};

TEST_F(ExpertEntryTest, MenuWithoutTheSeparatorGivesNoEntryAndNoError) {
  const MissingCase cases[] = {
      {"no main menu", &TFakeHost::HasMainMenu, 0},
      {"no root items", &TFakeHost::HasRoot, 1},
      {"no separator", &TFakeHost::HasSeparator, 2},
      {"no parent", &TFakeHost::HasParent, 3},
  };
  for (const MissingCase& m : cases) {
    SCOPED_TRACE(m.Label);
    FHost.Obtained.clear();
    FHost.Inserts.clear();
    FHost.Added.clear();
    // Every flag is reset each round, so only the case's own flag is off. The entry is called
    // again in the same loaded library, so Registered keeps growing.
    FHost.HasMainMenu = FHost.HasRoot = FHost.HasSeparator = FHost.HasParent = true;
    FHost.*(m.Flag) = false;
    const size_t registered = FHost.Registered.size();
    EXPECT_TRUE(Enter());
    EXPECT_TRUE(FHost.Raised.empty());
    EXPECT_TRUE(FHost.Inserts.empty());
    EXPECT_EQ(FHost.Registered.size(), registered + 1) << "registered all the same";
    EXPECT_EQ(FHost.Added.size(), 1u);
    EXPECT_EQ(FHost.Obtained.size(), m.Obtained);
    ExpectTransientsReleasedOnce(nullptr);
  }
}

TEST_F(ExpertEntryTest, FailureDuringTheEntryReachesRaiseExceptionAndEntryStillSucceeds) {
  // The step that fails, whether an expert was registered, and whether the
  // expert's notifier was handed over.
  struct FailCase {
    // The Step name made to fail; it must come back as "<Step> failed" in Raised.
    const char* Step;
    // Only Register fails after the expert was recorded, since Register records before calling
    // Step.
    bool Registered;
  };
  const FailCase cases[] = {
      {"GetParentHandle", false}, {"GetMainMenu", false}, {"GetMenuItems", false},
      {"FindMenuItem", false},    {"GetParent", false},   {"GetIndex", false},
      {"InsertItem", false},      {"AddNotifier", false}, {"Register", true},
  };
  for (const FailCase& f : cases) {
    SCOPED_TRACE(f.Step);
    FHost.Obtained.clear();
    FHost.Raised.clear();
    FHost.Added.clear();
    FHost.Removed.clear();
    FHost.FailAt = f.Step;
    const size_t registered = FHost.Registered.size();
    EXPECT_TRUE(Enter());
    ASSERT_EQ(FHost.Raised.size(), 1u);
    EXPECT_EQ(FHost.Raised[0], std::string(f.Step) + " failed");
    EXPECT_EQ(FHost.Registered.size(), registered + (f.Registered ? 1 : 0));
    if (f.Registered) {
      // The host may hold what it was given: the expert and its entry live on.
      EXPECT_TRUE(FHost.Removed.empty());
    } else {
      // A half-built expert gives back its entry and takes back its notifier.
      ExpectTransientsReleasedOnce(nullptr);
      // Removed must match Added element for element, including the AddNotifier case, where the
      // notifier was recorded before the throw.
      EXPECT_EQ(FHost.Removed, FHost.Added);
    }
  }
}

}  // namespace
