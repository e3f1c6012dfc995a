/*
 * Builds the dialog as a vertical stack: a "Serwer" group with two labelled edits in a grid, a row
 * of three plain buttons, and a status bar without a size grip. The destructor clears the
 * library-wide reference, but only when it points at this dialog.
 */
#include "newsreader/ui/KonfiguracjaForm.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

// None until CreateFormOnce sets it, which happens before the constructor below runs.
TKonfiguracjaForm* KonfiguracjaForm = nullptr;

TKonfiguracjaForm::TKonfiguracjaForm(QWidget* Owner) : QDialog(Owner) {
  setObjectName("KonfiguracjaForm");
  setWindowTitle("Konfiguracja");
  auto* Layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox("Serwer", this);
  GroupBox1->setObjectName("GroupBox1");
  auto* Grid = new QGridLayout(GroupBox1);
  Label1 = new QLabel("Adres", GroupBox1);
  Label1->setObjectName("Label1");
  // Each edit starts out holding its own object name as text.
  AdresSerweraEdit = new QLineEdit("AdresSerweraEdit", GroupBox1);
  AdresSerweraEdit->setObjectName("AdresSerweraEdit");
  Label1->setBuddy(AdresSerweraEdit);
  Label2 = new QLabel("Port", GroupBox1);
  Label2->setObjectName("Label2");
  PortSerweraEdit = new QLineEdit("PortSerweraEdit", GroupBox1);
  PortSerweraEdit->setObjectName("PortSerweraEdit");
  Label2->setBuddy(PortSerweraEdit);
  Grid->addWidget(Label1, 0, 0);
  Grid->addWidget(AdresSerweraEdit, 0, 1);
  Grid->addWidget(Label2, 1, 0);
  Grid->addWidget(PortSerweraEdit, 1, 1);
  Layout->addWidget(GroupBox1);

  // Three buttons with no action and no modal result.
  auto* Buttons = new QHBoxLayout();
  // Holds pointers to the three fields, so the loop can store each new button in its own member.
  QPushButton** Slots[] = {&BitBtn1, &BitBtn2, &BitBtn3};
  const char* Names[] = {"BitBtn1", "BitBtn2", "BitBtn3"};
  for (int I = 0; I < 3; ++I) {
    auto* Button = new QPushButton(Names[I], this);
    Button->setObjectName(Names[I]);
    // Buttons in a QDialog are auto-default, so Enter would press one; turning that off leaves
    // Enter without a button.
    Button->setAutoDefault(false);
    Buttons->addWidget(Button);
    *Slots[I] = Button;
  }
  Layout->addLayout(Buttons);
  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  Layout->addWidget(StatusBar1);
  resize(425, 175);
}

TKonfiguracjaForm::~TKonfiguracjaForm() {
  // A different dialog still held in the reference is left there.
  if (KonfiguracjaForm == this) KonfiguracjaForm = nullptr;
}
