// ostrel: the desktop host. The report server with its window, log view and tray icon.
#include "host/MainUnit.h"
#include "platform/MainThread.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ostrel"));
  ostrel::installQtMainThread();
  int exitCode = 0;
  {
    ostrel::TForm1 form(ostrel::defaultConfigDir());
    form.show();
    exitCode = QApplication::exec();
  }
  ostrel::MainThread::uninstall();
  return exitCode;
}
