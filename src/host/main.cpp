// zkhost: the IDE host stand-in. Loads the expert libraries named on the
// command line (by default the plug-in built beside it) into a main window
// with the IDE's menus.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>

#include "host/HostWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("zkhost");
  QCommandLineParser parser;
  parser.setApplicationDescription("IDE host stand-in that loads expert libraries.");
  parser.addHelpOption();
  QCommandLineOption desktop({"d", "desktop"}, "Open this project desktop file after loading.", "file");
  parser.addOption(desktop);
  parser.addPositionalArgument("libraries", "Expert libraries to load (default: libzorniak.so beside zkhost).",
                               "[library...]");
  parser.process(app);

  QStringList libraries = parser.positionalArguments();
  if (libraries.isEmpty())
    libraries << QDir(QCoreApplication::applicationDirPath()).filePath("libzorniak.so");

  int status = 0;
  {
    THostWindow host;
    host.show();
    for (const QString& lib : libraries) host.LoadExpert(lib);
    if (parser.isSet(desktop)) host.OpenDesktop(parser.value(desktop));
    status = app.exec();
  }
  return status;
}
