#pragma once
// The host's menu objects handed to experts: each one a counted view of a
// QAction (or of the menu bar, for the root), valid for as long as the
// action lives.

#include <QPointer>

#include "ide/ExptIntf.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class THostWindow;

class THostMenuItem : public TIMenuItemIntf {
 public:
  // The root item: the menu bar's top-level menus are its children.
  THostMenuItem(THostWindow* Host, QMenuBar* Bar);
  THostMenuItem(THostWindow* Host, QAction* Action);

  bool DestroyMenuItem() override;
  int32_t GetIndex() override;
  int32_t GetItemCount() override;
  TIMenuItemIntf* GetItem(int32_t Index) override;
  std::string GetName() override;
  TIMenuItemIntf* GetParent() override;
  TIMenuItemIntf* InsertItem(int32_t Index, const std::string& Caption, const std::string& Name,
                             const std::string& Hint, int32_t ShortCut, int32_t Context,
                             int32_t GroupIndex, TIMenuFlags Flags,
                             TIMenuClickEvent EventHandler) override;
  std::string GetCaption() override;
  bool SetCaption(const std::string& Caption) override;
  TIMenuFlags GetFlags() override;
  bool SetFlags(TIMenuFlags Mask, TIMenuFlags Flags) override;

  QAction* Action() const { return FAction; }

 private:
  // The widget holding this item's children: the bar, or the action's menu.
  QWidget* Children() const;

  THostWindow* FHost;
  QPointer<QMenuBar> FBar;
  QPointer<QAction> FAction;
};

class THostMainMenu : public TIMainMenuIntf {
 public:
  THostMainMenu(THostWindow* Host, QMenuBar* Bar);

  TIMenuItemIntf* GetMenuItems() override;
  TIMenuItemIntf* FindMenuItem(const std::string& Name) override;

 private:
  THostWindow* FHost;
  QPointer<QMenuBar> FBar;
};

// The action of that object name anywhere under the bar (names compare
// without regard to case), or none.
QAction* FindMenuAction(QMenuBar* Bar, const QString& Name);
