#include "host/MainUnit.h"

#include "platform/MainThread.h"
#include "tasks/USystemTaskManager.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

namespace ostrel {
namespace {

constexpr int kClientWidth = 513;   // in pixels
constexpr int kClientHeight = 408;  // in pixels
constexpr int kBarHeight = 49;      // in pixels
const QColor kActiveColor(0x00, 0xFF, 0x00);
const QColor kInactiveColor(0xFF, 0x00, 0x00);

bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs `task` on the GUI thread: now when called there, else queued behind what is waiting.
// Queued calls die with `context`.
template <typename Task>
void onGui(QObject* context, Task task) {
  if (onGuiThread())
    task();
  else
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

void showStartUpMessage(const QString& text) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok);
  box.exec();
}

QPushButton* barButton(const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setFixedSize(75, 29);
  return button;
}

}  // namespace

TForm1::TForm1(std::filesystem::path configDir, MessageBox message) {
  buildControls();
  // Synchronous tasks run on request threads; the window is switched on its own thread.
  SystemTaskManager::setFormsEnabledHook([](bool enabled) {
    onGui(QCoreApplication::instance(), [enabled] {
      for (QWidget* window : QApplication::topLevelWidgets()) window->setEnabled(enabled);
    });
  });
  FormCreate(std::move(configDir), message);
}

TForm1::~TForm1() {
  SystemTaskManager::setFormsEnabledHook(nullptr);
  // Stops the server before any control goes: no worker is left to log into the window.
  host_.reset();
}

void TForm1::buildControls() {
  setWindowTitle(QStringLiteral("Tavrin Ostrel CLUSTER"));
  setWindowIcon(appIcon());
  QFont font(QStringLiteral("Tahoma"));  // fontconfig picks the closest installed face
  font.setPointSize(8);
  setFont(font);
  resize(kClientWidth, kClientHeight);

  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setFixedHeight(kBarHeight);
  Label4 = new QLabel(QStringLiteral("Status:"), GroupBox1);
  Label4->setObjectName(QStringLiteral("Label4"));
  lblStatus = new QLabel(GroupBox1);
  lblStatus->setObjectName(QStringLiteral("lblStatus"));
  QFont bold = lblStatus->font();
  bold.setBold(true);
  lblStatus->setFont(bold);
  btnStart = barButton("Start", GroupBox1);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  btnStop = barButton("Stop", GroupBox1);
  btnStop->setObjectName(QStringLiteral("btnStop"));
  btnStop->setEnabled(false);
  btnShutdown = barButton("Shutdown", GroupBox1);
  btnShutdown->setObjectName(QStringLiteral("btnShutdown"));

  auto* bar = new QHBoxLayout(GroupBox1);
  bar->setContentsMargins(5, 0, 5, 0);
  bar->addWidget(Label4);
  bar->addWidget(lblStatus);
  bar->addStretch(1);
  bar->addWidget(btnStart);
  bar->addWidget(btnStop);
  bar->addWidget(btnShutdown);

  memLogger = new QPlainTextEdit(this);
  memLogger->setObjectName(QStringLiteral("memLogger"));
  memLogger->setReadOnly(true);
  memLogger->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memLogger->setMaximumBlockCount(0);  // no line limit

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(GroupBox1);
  layout->addWidget(memLogger, 1);

  Tray = new QSystemTrayIcon(appIcon(), this);
  Tray->setToolTip(windowTitle());
  if (QSystemTrayIcon::isSystemTrayAvailable()) Tray->show();

  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnStop, &QPushButton::clicked, this, [this] { btnStopClick(); });
  connect(btnShutdown, &QPushButton::clicked, this, [this] { btnShutdownClick(); });
  connect(Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Context) TrayClick();
  });
}

void TForm1::FormCreate(std::filesystem::path configDir, const MessageBox& message) {
  host_ = std::make_unique<ReportHost>(std::move(configDir), [this](const std::string& line) { debugLog(line); });
  ReportHost::StartUp steps;
  steps.updateStatus = [this] { updateStatus(); };
  steps.configurationMissing = [this, &message](const std::string& text) {
    if (message)
      message(QString::fromStdString(text));
    else
      showStartUpMessage(QString::fromStdString(text));
    terminating_ = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    return true;  // the rest of the start-up still runs; the loop ends as soon as it starts
  };
  host_->startUp(steps);
}

void TForm1::updateStatus() {
  // While it drains the server still answers the requests in flight, but takes no new ones.
  const bool stopping = host_ && host_->stopping();
  const bool active = host_ && host_->active() && !stopping;
  btnStart->setEnabled(!active && !stopping);
  btnStop->setEnabled(active);
  lblStatus->setText(stopping ? QStringLiteral("Stopping...") : active ? QStringLiteral("Active") : QStringLiteral("InActive"));
  QPalette palette = lblStatus->palette();
  palette.setColor(QPalette::WindowText, active ? kActiveColor : kInactiveColor);
  lblStatus->setPalette(palette);
}

void TForm1::btnStartClick() {
  host_->start();
  updateStatus();
}

void TForm1::btnStopClick() {
  // The drain may take up to server.http.draintimeout: the window stays responsive meanwhile.
  host_->stopInBackground([window = QPointer<TForm1>(this)] {
    if (window) window->updateStatus();
  });
  updateStatus();
}

void TForm1::btnShutdownClick() { close(); }

void TForm1::TrayClick() {
  showNormal();
  raise();
  activateWindow();
}

void TForm1::debugLog(const std::string& text) {
  onGui(this, [this, line = QString::fromStdString(text)] { memLogger->appendPlainText(line); });
}

void TForm1::LogHeaderMessage(const void* sender, const std::string& text) { host_->LogHeaderMessage(sender, text); }

void TForm1::closeEvent(QCloseEvent* event) {
  event->accept();
  // No hiding to the tray: however the window is closed, the program ends.
  QCoreApplication::quit();
}

void installQtMainThread() {
  MainThread::install(
      [](MainThread::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
      },
      [] { QCoreApplication::processEvents(); });
}

}  // namespace ostrel
