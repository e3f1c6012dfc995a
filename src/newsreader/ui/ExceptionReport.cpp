#include "newsreader/ui/ExceptionReport.h"

#include <QMessageBox>
#include <QPointer>
#include <cstdio>

#include "platform/Messages.h"

std::string ExceptionText(std::exception_ptr E) {
  try {
    if (E) std::rethrow_exception(E);
  } catch (const std::exception& Ex) {
    return Ex.what();
  } catch (...) {
  }
  return "Unknown error";
}

void InstallWindowedExceptionReport(QWidget* Owner, std::function<void(QWidget*)> Adopt) {
  QPointer<QWidget> Parent(Owner);
  SetApplicationExceptionReport([Parent, Adopt = std::move(Adopt)](std::exception_ptr E) {
    const std::string Text = ExceptionText(E);
    std::fprintf(stderr, "Zorniak: %s\n", Text.c_str());
    std::fflush(stderr);
    // Shown without a nested event loop: the report may come from inside a
    // socket's receive loop, which must not be re-entered.
    auto* Box = new QMessageBox(QMessageBox::Critical, "Zorniak", QString::fromStdString(Text), QMessageBox::Ok,
                                Parent.data());
    Box->setObjectName("ZorniakExceptionReport");
    Box->setAttribute(Qt::WA_DeleteOnClose);
    Box->setModal(false);
    if (Adopt) Adopt(Box);
    Box->show();
  });
}
