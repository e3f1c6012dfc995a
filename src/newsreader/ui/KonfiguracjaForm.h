#pragma once
// The configuration dialog the newsreader window opens from its menu: a
// server address and a port in two edits, three buttons and a status bar.
// It stays a stub: nothing loads the edits from the client, nothing reads
// them back, nothing is kept.
//
// Ownership: built with the library's application window as owner (see
// CreateFormOnce); the application object destroys it when the library goes.

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

class TKonfiguracjaForm : public QDialog {
 public:
  explicit TKonfiguracjaForm(QWidget* Owner);
  ~TKonfiguracjaForm() override;

  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* AdresSerweraEdit = nullptr;
  QLineEdit* PortSerweraEdit = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QStatusBar* StatusBar1 = nullptr;
};

// The library-wide reference: none until first created, reset when the
// dialog is destroyed.
extern TKonfiguracjaForm* KonfiguracjaForm;
