// A subscriber to the push-event channel: four optional callbacks that TWebSocketClient calls on
// the main thread.
#pragma once

#include <functional>
#include <string>

namespace ostrel {

class TEventListener {
 public:
  std::function<void()> OnConnected;
  std::function<void()> OnDisconnected;
  // The event type and the whole event as compact JSON text.
  std::function<void(const std::string& evType, const std::string& msg)> OnMessage;
  std::function<void(const std::string& text)> OnError;

  void Connected() {
    if (OnConnected) OnConnected();
  }
  void Disconnected() {
    if (OnDisconnected) OnDisconnected();
  }
  // One subscriber's failure must not keep the event from the others, so errors stop here.
  void MessageReceive(const std::string& evType, const std::string& msg) noexcept {
    try {
      if (OnMessage) OnMessage(evType, msg);
    } catch (...) {
    }
  }
  void ErrorReceive(const std::string& msg) {
    if (OnError) OnError(msg);
  }
};

}  // namespace ostrel
