/*
 * Wraps Qt menus in the expert menu interface. Each THostMenuItem guards either the menu bar,
 * which serves as the root, or a single QAction. Every navigation call (GetItem, GetParent,
 * InsertItem, FindMenuItem) returns a newly allocated item. An item's children are the actions of
 * the bar or of the action's submenu, so indexes are positions in that widget's action list.
 * Inserted items are registered with the host window, which stores their click handlers and
 * dispatches triggers to them. DestroyMenuItem has the host drop the handler before it deletes the
 * action.
 */
#include "host/HostMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "host/HostWindow.h"

namespace {

// Both directions use the local 8-bit encoding, so names and captions from experts round-trip
// through QString in the platform's locale encoding.
QString QStr(const std::string& S) { return QString::fromLocal8Bit(S.data(), static_cast<qsizetype>(S.size())); }
std::string StdStr(const QString& S) { return S.toLocal8Bit().toStdString(); }

// Pre-order search: an action's own name is tested before its submenu. For example, with a bar
// [File{Open}, Help], a search for "help" visits File, then Open, then Help.
QAction* FindIn(const QList<QAction*>& Actions, const QString& Name) {
  for (QAction* a : Actions) {
    if (a->objectName().compare(Name, Qt::CaseInsensitive) == 0) return a;
    if (a->menu())
      if (QAction* found = FindIn(a->menu()->actions(), Name)) return found;
  }
  return nullptr;
}

}  // namespace

// A null bar or an empty name gives nullptr without walking the tree.
QAction* FindMenuAction(QMenuBar* Bar, const QString& Name) {
  return (Bar && !Name.isEmpty()) ? FindIn(Bar->actions(), Name) : nullptr;
}

THostMenuItem::THostMenuItem(THostWindow* Host, QMenuBar* Bar) : FHost(Host), FBar(Bar) {}
THostMenuItem::THostMenuItem(THostWindow* Host, QAction* Action) : FHost(Host), FAction(Action) {}

// The root lists the bar's actions. A plain action has children only once it owns a submenu; until
// then this returns nullptr and the item count is zero.
QWidget* THostMenuItem::Children() const {
  if (FBar) return FBar;
  if (FAction && FAction->menu()) return FAction->menu();
  return nullptr;
}

// False for the root item or once the guarded action is gone. Deleting the action also fires
// destroyed, which erases the handler again; erasing a missing key does nothing.
bool THostMenuItem::DestroyMenuItem() {
  if (!FAction) return false;
  FHost->ForgetMenuAction(FAction);
  delete FAction.data();
  return true;
}

// The position is taken from the first associated widget (menu or bar). The result is -1 for the
// root or for an action no widget holds.
int32_t THostMenuItem::GetIndex() {
  if (!FAction) return -1;
  for (QObject* o : FAction->associatedObjects())
    if (auto* w = qobject_cast<QWidget*>(o)) return static_cast<int32_t>(w->actions().indexOf(FAction));
  return -1;
}

int32_t THostMenuItem::GetItemCount() {
  QWidget* w = Children();
  return w ? static_cast<int32_t>(w->actions().size()) : 0;
}

// An index outside 0..count-1 gives nullptr.
TIMenuItemIntf* THostMenuItem::GetItem(int32_t Index) {
  QWidget* w = Children();
  if (!w || Index < 0 || Index >= w->actions().size()) return nullptr;
  return new THostMenuItem(FHost, w->actions().at(Index));
}

std::string THostMenuItem::GetName() {
  if (FAction) return StdStr(FAction->objectName());
  return FBar ? StdStr(FBar->objectName()) : std::string();
}

// The first associated bar or menu decides the parent. A top-level menu's action yields a root
// item over the bar. An entry inside a submenu yields an item over that submenu's own action.
TIMenuItemIntf* THostMenuItem::GetParent() {
  if (!FAction) return nullptr;
  for (QObject* o : FAction->associatedObjects()) {
    if (auto* bar = qobject_cast<QMenuBar*>(o)) return new THostMenuItem(FHost, bar);
    if (auto* menu = qobject_cast<QMenu*>(o)) return new THostMenuItem(FHost, menu->menuAction());
  }
  return nullptr;
}

// An Index outside 0..count-1, such as -1 or count, appends, because insertAction with a null
// "before" appends. A Caption of "-" makes a separator. ShortCut, help context and group index are
// only stored as dynamic properties.
TIMenuItemIntf* THostMenuItem::InsertItem(int32_t Index, const std::string& Caption,
                                          const std::string& Name, const std::string& Hint,
                                          int32_t ShortCut, int32_t Context, int32_t GroupIndex,
                                          TIMenuFlags Flags, TIMenuClickEvent EventHandler) {
  QWidget* container = Children();
  if (!container && FAction) {
    // Inserting under a plain item turns it into a submenu.
    auto* menu = new QMenu(qobject_cast<QWidget*>(FAction->parent()));
    FAction->setMenu(menu);
    container = menu;
  }
  if (!container) return nullptr;
  auto* action = new QAction(QStr(Caption), container);
  action->setObjectName(QStr(Name));
  action->setStatusTip(QStr(Hint));
  action->setSeparator(Caption == "-");
  action->setProperty("zkShortCut", ShortCut);
  action->setProperty("zkHelpContext", Context);
  action->setProperty("zkGroupIndex", GroupIndex);
  const QList<QAction*> actions = container->actions();
  QAction* before = (Index >= 0 && Index < actions.size()) ? actions.at(Index) : nullptr;
  container->insertAction(before, action);
  THostMenuItem* item = new THostMenuItem(FHost, action);
  // The all-ones mask applies every flag bit. Flags lacking mfVisible therefore hide the new item,
  // and flags lacking mfEnabled disable it.
  item->SetFlags(~TIMenuFlags{0}, Flags);
  FHost->AddMenuAction(action, std::move(EventHandler));
  return item;
}

std::string THostMenuItem::GetCaption() {
  if (FAction) return StdStr(FAction->text());
  return std::string();
}

bool THostMenuItem::SetCaption(const std::string& Caption) {
  if (!FAction) return false;
  FAction->setText(QStr(Caption));
  return true;
}

// Visibility is always reported, as either mfVisible or mfInvisible. Enabled and checked add bits
// only when set.
TIMenuFlags THostMenuItem::GetFlags() {
  if (!FAction) return 0;
  TIMenuFlags f = 0;
  f |= FAction->isVisible() ? MenuFlag(mfVisible) : MenuFlag(mfInvisible);
  if (FAction->isEnabled()) f |= MenuFlag(mfEnabled);
  if (FAction->isChecked()) f |= MenuFlag(mfChecked);
  return f;
}

// Only bits inside Mask are touched. The action is visible only when mfVisible is set and
// mfInvisible is not, so both set means hidden. Clearing mfChecked also makes the action
// uncheckable.
bool THostMenuItem::SetFlags(TIMenuFlags Mask, TIMenuFlags Flags) {
  if (!FAction) return false;
  const TIMenuFlags f = Flags & Mask;
  if (Mask & (MenuFlag(mfVisible) | MenuFlag(mfInvisible)))
    FAction->setVisible((f & MenuFlag(mfVisible)) && !(f & MenuFlag(mfInvisible)));
  if (Mask & MenuFlag(mfEnabled)) FAction->setEnabled(f & MenuFlag(mfEnabled));
  if (Mask & MenuFlag(mfChecked)) {
    FAction->setCheckable(f & MenuFlag(mfChecked));
    FAction->setChecked(f & MenuFlag(mfChecked));
  }
  return true;
}

THostMainMenu::THostMainMenu(THostWindow* Host, QMenuBar* Bar) : FHost(Host), FBar(Bar) {}

// Each call allocates a new root item; the result is nullptr once the bar is gone.
TIMenuItemIntf* THostMainMenu::GetMenuItems() {
  return FBar ? new THostMenuItem(FHost, FBar.data()) : nullptr;
}

TIMenuItemIntf* THostMainMenu::FindMenuItem(const std::string& Name) {
  QAction* a = FindMenuAction(FBar, QStr(Name));
  return a ? new THostMenuItem(FHost, a) : nullptr;
}
