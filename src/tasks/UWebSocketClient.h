// The push-event channel: a websocket connection to the backend's push service that
// authenticates with the session's token and hands each event to the listeners registered for
// its type. The connection lives on the client's own I/O thread; every listener callback runs on
// the main thread (MainThread::post). The client itself is used and destroyed on the main thread.
#pragma once

#include "tasks/UEventListener.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace ostrel {

class TSession;

class TWebSocketClient {
 public:
  // Event name (exact case) -> listener name -> listener (not owned).
  using ListenerMap = std::map<std::string, TEventListener*>;
  using EventMap = std::map<std::string, ListenerMap>;

  TWebSocketClient(TSession* session, int port);  // does not connect yet
  // Closes the connection without raising Disconnected and joins the I/O thread.
  ~TWebSocketClient();
  TWebSocketClient(const TWebSocketClient&) = delete;
  TWebSocketClient& operator=(const TWebSocketClient&) = delete;

  // Connects to ws://<host of session->address>:Port/ and keeps reconnecting every
  // reconnectInterval after a loss or a failed attempt. Port and the intervals are read here;
  // later calls do nothing.
  void Start();

  // A name already registered for that event keeps its first listener.
  void AddListener(const std::string& name, const std::string& eventName, TEventListener* listener);
  // Forgets the listener when present; it is not released.
  void RemoveListener(const std::string& name, const std::string& eventName);

  const EventMap& events() const { return events_; }

  int Port;
  std::chrono::milliseconds reconnectInterval{10'000};
  // Bounds the TCP connect and, separately, the opening handshake of each attempt.
  std::chrono::milliseconds connectTimeout{30'000};

 private:
  struct Io;
  struct Alive {};

  void onOpened(unsigned long long connection);
  void onClosed();
  void onFailed(const std::string& text);
  void onText(const std::string& text, const std::string& receivedAt);
  template <class Call>
  void notifyListeners(const std::string* eventName, Call call);

  TSession* session_;  // not owned
  EventMap events_;
  bool destroying_ = false;
  // Posted tasks hold a weak reference and do nothing once this is gone.
  std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
  std::unique_ptr<Io> io_;
};

}  // namespace ostrel
