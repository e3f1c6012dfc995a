#pragma once
// Stand-ins for the newsreader window and its configuration dialog, with
// what the expert relies on: built with an owner, hidden when new, shown and
// brought to the front, hidden (not destroyed) by the close box.

#include <QDialog>
#include <QWidget>

class QLineEdit;

class TZorniakPlaceholderForm : public QWidget {
 public:
  explicit TZorniakPlaceholderForm(QWidget* Owner);
};

class TKonfiguracjaPlaceholderForm : public QDialog {
 public:
  explicit TKonfiguracjaPlaceholderForm(QWidget* Owner);

  QLineEdit* AdresSerweraEdit = nullptr;
  QLineEdit* PortSerweraEdit = nullptr;
};
