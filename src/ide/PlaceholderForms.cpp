#include "ide/PlaceholderForms.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

// Qt::Window keeps it a separate top-level window even though it has a parent.
TZorniakPlaceholderForm::TZorniakPlaceholderForm(QWidget* Owner) : QWidget(Owner, Qt::Window) {
  setObjectName("ZorniakForm");
  setWindowTitle("Zorniak");
  // Close box only, as the newsreader window has.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("Zorniak", this);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  resize(640, 480);
}

TKonfiguracjaPlaceholderForm::TKonfiguracjaPlaceholderForm(QWidget* Owner) : QDialog(Owner) {
  setObjectName("KonfiguracjaForm");
  setWindowTitle("Konfiguracja");
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox("Serwer", this);
  group->setObjectName("GroupBox1");
  auto* form = new QFormLayout(group);
  // The initial text of each edit is the same as its object name.
  AdresSerweraEdit = new QLineEdit("AdresSerweraEdit", group);
  AdresSerweraEdit->setObjectName("AdresSerweraEdit");
  PortSerweraEdit = new QLineEdit("PortSerweraEdit", group);
  PortSerweraEdit->setObjectName("PortSerweraEdit");
  form->addRow("Adres", AdresSerweraEdit);
  form->addRow("Port", PortSerweraEdit);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout();
  for (const char* name : {"BitBtn1", "BitBtn2", "BitBtn3"}) {
    auto* b = new QPushButton(name, this);
    b->setObjectName(name);
    // Not auto-default, so none of the buttons becomes the dialog's default button when it takes
    // focus.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
  auto* status = new QStatusBar(this);
  status->setObjectName("StatusBar1");
  layout->addWidget(status);
  resize(425, 175);
}
