// zkhost: the IDE host stand-in. Loads the expert libraries named on the
// command line (by default the plug-in built beside it) into a main window
// with the IDE's menus.
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "host/HostWindow.h"
#include "host/WindowReport.h"

namespace {

// The Help-menu entry whose caption, without its accelerator mark, is Caption.
QAction* HelpEntry(THostWindow& Host, const QString& Caption) {
  for (QAction* A : Host.HelpMenu()->actions())
    if (!A->isSeparator() && A->text().remove('&') == Caption) return A;
  return nullptr;
}

// The offscreen platform warns about every window operation it cannot do;
// in a report those lines only hide what matters.
QtMessageHandler gPreviousHandler = nullptr;

void QuietOffscreenWarnings(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && Message.startsWith("This plugin does not support")) return;
  if (gPreviousHandler)
    gPreviousHandler(Type, Context, Message);
  else
    std::cerr << qFormatLogMessage(Type, Context, Message).toLocal8Bit().constData() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  // A report needs no screen: without a display it runs offscreen.
  const bool reporting = std::any_of(argv + 1, argv + argc, [](const char* A) {
    return std::strcmp(A, "--report") == 0 || std::strncmp(A, "--report=", 9) == 0;
  });
  if (reporting && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName("zkhost");
  QCommandLineParser parser;
  parser.setApplicationDescription("IDE host stand-in that loads expert libraries.");
  parser.addHelpOption();
  QCommandLineOption desktop({"d", "desktop"}, "Open this project desktop file after loading.", "file");
  QCommandLineOption open("open", "Choose this Help-menu entry once the libraries are loaded (e.g. Zorniak).",
                          "caption");
  QCommandLineOption report(
      "report",
      "With --open: wait until the opened newsreader window has filled its thread tree, select the "
      "first thread starter, wait for its article and replies, print what the window shows, save a "
      "screenshot to this PNG file and quit (exit status 1 when the window did not fill).",
      "png");
  QCommandLineOption timeout("timeout", "Seconds --report waits for the window to fill (default 60).",
                             "seconds", "60");
  parser.addOption(desktop);
  parser.addOption(open);
  parser.addOption(report);
  parser.addOption(timeout);
  parser.addPositionalArgument("libraries", "Expert libraries to load (default: libzorniak.so beside zkhost).",
                               "[library...]");
  parser.process(app);

  QStringList libraries = parser.positionalArguments();
  if (libraries.isEmpty())
    libraries << QDir(QCoreApplication::applicationDirPath()).filePath("libzorniak.so");
  if (parser.isSet(report) && !parser.isSet(open)) {
    std::cerr << "zkhost: --report needs --open" << std::endl;
    return 2;
  }

  if (parser.isSet(report) && QGuiApplication::platformName() == "offscreen")
    gPreviousHandler = qInstallMessageHandler(QuietOffscreenWarnings);

  int status = 0;
  {
    THostWindow host;
    host.show();
    for (const QString& lib : libraries) host.LoadExpert(lib);
    if (parser.isSet(desktop)) host.OpenDesktop(parser.value(desktop));
    std::unique_ptr<TWindowReport> reporter;
    if (parser.isSet(open)) {
      QAction* entry = HelpEntry(host, parser.value(open));
      if (!entry) {
        std::cerr << "zkhost: the Help menu has no entry " << parser.value(open).toStdString() << std::endl;
        return 1;
      }
      if (parser.isSet(report)) {
        // No one to click the error dialogs away: errors go to standard error only.
        host.SetErrorDialogs(false);
        reporter = std::make_unique<TWindowReport>(entry->text().remove('&'), parser.value(report), std::cout);
        reporter->Start(parser.value(timeout).toInt() * 1000, [&](bool Ok) {
          status = Ok ? 0 : 1;
          QTimer::singleShot(0, &app, &QCoreApplication::quit);
        });
      }
      entry->trigger();
    }
    const int loop = app.exec();
    if (!reporter) status = loop;
    if (reporter && !host.Errors().isEmpty()) status = 1;
  }
  return status;
}
