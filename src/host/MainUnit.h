// The desktop host's window: the server's state, Start, Stop and Shutdown, the running log
// and the tray icon. Closing it in any way ends the program.
#pragma once

#include "host/ReportHost.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QCloseEvent;
class QGroupBox;
class QIcon;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;

namespace ostrel {

class TForm1 : public QWidget {
 public:
  // Shows a start-up message to the user and returns once it is acknowledged.
  using MessageBox = std::function<void(const QString& text)>;

  // Runs the start-up: the report server from `configDir`/config.xml, the backend address from
  // `configDir`/report_server_conf.ini, then Start. Without the INI file the message is shown
  // and the application ends as soon as its event loop runs. No `message` means a modal
  // message box, or standard error on a platform without a screen (offscreen, minimal), where
  // nobody could close a box.
  explicit TForm1(std::filesystem::path configDir, MessageBox message = {});
  ~TForm1() override;  // stops the server, then frees the makers, the session and the server
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void updateStatus();
  void btnStartClick();
  void btnStopClick();
  void btnShutdownClick();
  void TrayClick();
  // Appends one line to the log view; safe from any thread, lines of one thread stay in order.
  void debugLog(const std::string& text);
  void LogHeaderMessage(const void* sender, const std::string& text);

  ReportHost& host() { return *host_; }
  bool terminating() const { return terminating_; }  // the start-up asked the application to end

  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* lblStatus = nullptr;
  QPushButton* btnStart = nullptr;
  QPushButton* btnStop = nullptr;
  QPlainTextEdit* memLogger = nullptr;
  QSystemTrayIcon* Tray = nullptr;
  QPushButton* btnShutdown = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void FormCreate(std::filesystem::path configDir, const MessageBox& message);

  std::unique_ptr<ReportHost> host_;
  bool terminating_ = false;
};

// Makes the Qt event loop of the calling (main) thread the one that MainThread posts to.
void installQtMainThread();

// The window and tray icon, drawn in code.
QIcon appIcon();

}  // namespace ostrel
