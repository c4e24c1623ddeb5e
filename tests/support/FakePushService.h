// A websocket push service on 127.0.0.1 with an OS-chosen port, standing in for the backend's
// push channel in tests. It records what each connection sends, pushes text to every client,
// drops connections on demand, and can play a peer that hangs or hangs up.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::test {

struct PushConnection {
  std::string origin;               // Origin header of the handshake; empty until it is read
  std::vector<std::string> frames;  // text frames received, in order
  bool closed = false;              // the connection has ended
};

class FakePushService {
 public:
  enum class Mode {
    Normal,               // completes the handshake and records text frames
    SilentHandshake,      // accepts the TCP connection, then never answers the handshake
    CloseAfterHandshake,  // completes the handshake, then closes it at once
  };

  FakePushService();  // listening when constructed
  ~FakePushService();
  FakePushService(const FakePushService&) = delete;
  FakePushService& operator=(const FakePushService&) = delete;

  unsigned short port() const;
  void setMode(Mode mode);  // for connections accepted from now on

  std::vector<PushConnection> connections() const;  // every accepted connection, in order
  std::size_t connectionCount() const;

  void sendToAll(std::string text);  // a text frame to every open connection
  void dropAll();                    // closes every connection without a closing handshake

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::test
