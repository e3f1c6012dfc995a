#pragma once
// The newsreader's body view in a window, set up as the newsreader sets it,
// with the focus on another control (the thread tree holds it while an
// article loads). Shared by the text-view benchmarks.
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "textview/RichEdit98.h"

struct TBodyWindow {
  QWidget Window;
  QLineEdit* Focus;
  TRichEdit98* Body;
  explicit TBodyWindow(TAutoURLDetect Mode = adDefault) {
    auto* Layout = new QVBoxLayout(&Window);
    Focus = new QLineEdit(&Window);
    Body = new TRichEdit98(nullptr, &Window);
    Layout->addWidget(Focus);
    Layout->addWidget(Body);
    Body->SetAutoURLDetect(Mode);
    Body->SetLanguage(1045);
    Body->SetInputFormat(ifUnicode);
    Body->SetOutputFormat(ofUnicode);
    Body->SetPlainRTF(true);
    Body->SetUndoLimit(0);
    Body->SetWordWrap(false);
    Body->SetScrollBars(ssBoth);
    Window.resize(800, 600);
    Window.show();
    Focus->setFocus();
    QApplication::processEvents();
  }
  // Lets the view lay out and paint what it shows.
  void Show() {
    QApplication::processEvents();
    Window.repaint();
    QApplication::processEvents();
  }
};
