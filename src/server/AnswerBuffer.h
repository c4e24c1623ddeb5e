// The bytes of an answer as an export writes them: held in memory, or, with a sink, sent on in
// pieces once enough of them are there. Until the first piece goes, the answer can still be
// anything (an error status included); after it, the client has part of a body, so the answer
// can only end whole or be cut.
#pragma once

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>

namespace ostrel::server {

// Where a streamed answer goes: begin() once, before the first bytes, then write() per piece.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // The answer is a success of this content type and disposition (may be empty).
  virtual void begin(const std::string& contentType, const std::string& disposition) = 0;
  // False when the client cannot take the bytes: gone, or not reading within the request's time.
  virtual bool write(std::string bytes) = 0;
};

class AnswerBuffer final : public std::streambuf {
 public:
  // Bytes held before the first piece goes: small answers, and failures found early, are
  // answered whole.
  static constexpr std::size_t kHeld = 256 * 1024;
  // Bytes sent at a time after that.
  static constexpr std::size_t kPiece = 64 * 1024;

  // Without `sink` everything is held. `failed` is called once, on the writing thread, when the
  // sink refuses bytes; nothing more is taken after it.
  AnswerBuffer(AnswerSink* sink, std::string contentType, std::string disposition, std::function<void()> failed);

  bool begun() const { return begun_; }
  bool failed() const { return failed_; }
  std::size_t sent() const { return sent_; }
  // What is held, when nothing has been sent; the buffer is empty afterwards.
  std::string takeHeld();
  // Sends what is held once the answer has begun; false when the sink refused it.
  bool flush();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  void send();

  AnswerSink* sink_;
  std::string contentType_, disposition_;
  std::function<void()> onFailed_;
  std::string held_;
  std::size_t sent_ = 0;
  bool begun_ = false, failed_ = false;
};

}  // namespace ostrel::server
