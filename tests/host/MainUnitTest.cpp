// The desktop window on Qt's offscreen platform: its look, the status it shows, the buttons,
// the start-up cases, the log view fed from many threads, and closing it.
#include "host/MainUnit.h"
#include "log/SecretMask.h"
#include "platform/MainThread.h"
#include "tasks/USystemTaskManager.h"

#include "HostFixture.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace ostrel::test {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "test_hostwindow";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // never a real display, whatever the environment
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until something ends it; a guard ends it with 99 when nothing does.
int runLoop() {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(30000);
  return QApplication::exec();
}

class WindowTest : public ::testing::Test, protected HostFiles {
 protected:
  void SetUp() override {
    application();
    clearSecrets();
    installQtMainThread();
  }
  void TearDown() override {
    form.reset();
    QCoreApplication::sendPostedEvents();
    MainThread::uninstall();
  }

  void create() {
    form = std::make_unique<TForm1>(dir(), [this](const QString& text) { messages.push_back(text.toStdString()); });
    form->show();
  }
  std::vector<std::string> logLines() {
    QCoreApplication::sendPostedEvents();  // lines queued by other threads
    std::vector<std::string> lines;
    for (const QString& line : form->memLogger->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      lines.push_back(line.toStdString());
    return lines;
  }
  void expectStatus(bool active) {
    EXPECT_EQ(form->lblStatus->text().toStdString(), active ? "Active" : "InActive");
    EXPECT_EQ(form->lblStatus->palette().color(QPalette::WindowText), active ? QColor(0, 255, 0) : QColor(255, 0, 0));
    EXPECT_EQ(form->btnStart->isEnabled(), !active);
    EXPECT_EQ(form->btnStop->isEnabled(), active);
    EXPECT_EQ(form->host().active(), active);
  }

  // Stop drains off the window's thread and tells the window when it is done.
  bool waitStopped() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form->lblStatus->text() == QStringLiteral("Stopping...") || form->host().stopping()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
  }

  std::unique_ptr<TForm1> form;
  std::vector<std::string> messages;
};

TEST_F(WindowTest, LayoutOfTheWindow) {
  create();
  EXPECT_EQ(form->windowTitle().toStdString(), "Tavrin Ostrel CLUSTER");
  EXPECT_EQ(form->size(), QSize(513, 408));
  EXPECT_EQ(form->GroupBox1->geometry(), QRect(0, 0, 513, 49));
  EXPECT_TRUE(form->GroupBox1->title().isEmpty());
  EXPECT_EQ(form->Label4->text().toStdString(), "Status:");
  EXPECT_TRUE(form->lblStatus->font().bold());
  EXPECT_LT(form->Label4->geometry().right(), form->lblStatus->geometry().left());

  // Start, Stop, Shutdown from left to right against the right edge, each 75 x 29.
  const QPushButton* buttons[] = {form->btnStart, form->btnStop, form->btnShutdown};
  const char* captions[] = {"Start", "Stop", "Shutdown"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buttons[i]->text().toStdString(), captions[i]);
    EXPECT_EQ(buttons[i]->size(), QSize(75, 29));
    if (i > 0) {
      EXPECT_LT(buttons[i - 1]->geometry().right(), buttons[i]->geometry().left());
    }
  }
  EXPECT_GT(form->btnShutdown->geometry().right(), 513 - 20);
  EXPECT_GT(form->btnStart->geometry().left(), form->lblStatus->geometry().right());

  // The log view fills the rest.
  EXPECT_EQ(form->memLogger->geometry(), QRect(0, 49, 513, 408 - 49));
  EXPECT_TRUE(form->memLogger->isReadOnly());
  EXPECT_EQ(form->memLogger->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form->memLogger->maximumBlockCount(), 0);
  EXPECT_FALSE(form->Tray->icon().isNull());

  // Where the grab goes to a file, it is the picture of the window in the documentation.
  QCoreApplication::sendPostedEvents();
  const QPixmap picture = form->grab();
  EXPECT_EQ(picture.size(), QSize(513, 408));
  if (const char* shot = std::getenv("OSTREL_WINDOW_SHOT")) {
    EXPECT_EQ(get(form->host().port(), "/report?" + reportQuery()).status, 200);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(form->grab().save(QString::fromLocal8Bit(shot), "PNG"));
  }
}

TEST_F(WindowTest, StartUpShowsWhetherTheServerListens) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool active;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"free port", [] {}, true, {"Server Started!"}},
      {"config.xml missing", [this] { removeServerConfig(); }, false,
       {"Server Socker Open Error", "Settings file " + (dir() / "config.xml").string() + " cannot be read"}},
      {"port in use", [&] { writeServerConfig(taken.local_endpoint().port()); }, false, {"Server Socker Open Error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    create();
    expectStatus(c.active);
    EXPECT_EQ(logLines(), c.lines);
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(form->terminating());
    form.reset();
  }
}

TEST_F(WindowTest, StopAndStartAgain) {
  create();
  form->btnStop->click();
  ASSERT_TRUE(waitStopped());
  expectStatus(false);
  EXPECT_EQ(logLines().size(), 1u);  // Stop writes no line
  form->btnStart->click();
  expectStatus(true);
  EXPECT_EQ(logLines(), (std::vector<std::string>{"Server Started!", "Server Started!"}));
  EXPECT_EQ(get(form->host().port(), "/report?" + reportQuery()).status, 200);
}

TEST_F(WindowTest, StopShowsTheDrainWhileARequestIsInFlight) {
  backend.holdUntil("GET", "/in-params/*", 2, std::chrono::seconds(60));
  create();
  backend.clearRequests();
  HttpResult inFlight;
  std::thread client([&] { inFlight = get(form->host().port(), "/report?" + reportQuery()); });
  ASSERT_TRUE(backend.waitForRequests(1, std::chrono::seconds(30)));
  form->btnStop->click();
  EXPECT_EQ(form->lblStatus->text().toStdString(), "Stopping...");
  EXPECT_FALSE(form->btnStart->isEnabled());
  EXPECT_FALSE(form->btnStop->isEnabled());
  HttpClient release;
  HttpRequest second;
  second.url = backend.url("/in-params/release");
  (void)release.send(second);
  client.join();
  EXPECT_EQ(inFlight.status, 200);
  ASSERT_TRUE(waitStopped());
  expectStatus(false);
}

TEST_F(WindowTest, RequestsAreLoggedInTheWindow) {
  create();
  ASSERT_EQ(get(form->host().port(), "/report?" + reportQuery()).status, 200);
  ASSERT_EQ(get(form->host().port(), "/favicon.ico").status, 404);
  const std::vector<std::string> lines = logLines();
  EXPECT_EQ(countPrefixed(lines, "HttpRequest: "), 2u);
  EXPECT_TRUE(contains(lines, "Variable  Period = 'март'"));
  for (const std::string& line : lines) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

TEST_F(WindowTest, MissingIniFileShowsTheMessageAndEndsTheProgram) {
  removeIni();
  create();
  EXPECT_EQ(messages, std::vector<std::string>{"Отсутсвует файл конфигурации сервера - report_server_conf.ini"});
  EXPECT_TRUE(form->terminating());
  EXPECT_EQ(form->host().session().address, "localhost:8080");
  EXPECT_EQ(runLoop(), 1);
}

TEST_F(WindowTest, IniFileWithoutTheKeyGivesTheDefaultAddress) {
  writeIni("[Tavrin]\n; ServAddr=elsewhere:1\n");
  create();
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(form->terminating());
  EXPECT_EQ(form->host().session().address, "localhost:8080");
}

TEST_F(WindowTest, LinesFromManyThreadsArriveWholeAndInOrder) {
  create();
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i)
        form->debugLog("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(40, 'x'));
    });
  for (std::thread& t : threads) t.join();

  std::vector<std::string> lines = logLines();
  ASSERT_EQ(lines.size(), 1u + kThreads * kLines);
  int next[kThreads] = {};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    int thread = -1;
    int line = -1;
    char tail[64] = {};
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "thread %d line %d %63s", &thread, &line, tail), 3) << lines[i];
    ASSERT_TRUE(thread >= 0 && thread < kThreads);
    EXPECT_EQ(line, next[thread]++);
    EXPECT_EQ(std::string(tail), std::string(40, 'x'));
  }
}

TEST_F(WindowTest, ClosingTheWindowInAnyWayEndsTheProgram) {
  struct Case {
    const char* what;
    std::function<void(TForm1&)> close;
  };
  const Case cases[] = {
      {"close box", [](TForm1& f) { f.close(); }},
      {"Shutdown", [](TForm1& f) { f.btnShutdown->click(); }},
      {"the system", [](TForm1&) { QApplication::closeAllWindows(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    create();
    QTimer::singleShot(0, form.get(), [&] { c.close(*form); });
    EXPECT_EQ(runLoop(), 0);
    EXPECT_FALSE(form->isVisible());
    form.reset();
  }
}

TEST_F(WindowTest, TrayClickShowsTheWindow) {
  create();
  form->hide();
  emit form->Tray->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form->isVisible());
}

TEST_F(WindowTest, TasksDisableAndEnableTheWindowFromAnyThread) {
  create();
  std::thread([] { SystemTaskManager::SetFormsEnabled(false); }).join();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(form->isEnabled());
  std::thread([] { SystemTaskManager::SetFormsEnabled(true); }).join();
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(form->isEnabled());
  SystemTaskManager::SetFormsEnabled(false);  // on the window's own thread at once
  EXPECT_FALSE(form->isEnabled());
  SystemTaskManager::SetFormsEnabled(true);
}

}  // namespace
}  // namespace ostrel::test
