/*
 * Collects an export's bytes through the streambuf hooks and, when there is a sink, passes them
 * on: begin() once with the first piece, then one write() per piece. Once the sink refuses a
 * write, the buffer stays failed and takes no more bytes.
 */
#include "server/AnswerBuffer.h"

#include <utility>

namespace ostrel::server {

AnswerBuffer::AnswerBuffer(AnswerSink* sink, std::string contentType, std::string disposition,
                           std::function<void()> failed)
    : sink_(sink),
      contentType_(std::move(contentType)),
      disposition_(std::move(disposition)),
      onFailed_(std::move(failed)) {}

std::string AnswerBuffer::takeHeld() {
  if (begun_) return {};
  return std::exchange(held_, {});
}

bool AnswerBuffer::flush() {
  if (begun_ && !failed_ && !held_.empty()) send();
  return !failed_;
}

AnswerBuffer::int_type AnswerBuffer::overflow(int_type c) {
  // An eof marker carries no data, and answering not_eof counts as success.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return xsputn(&byte, 1) == 1 ? c : traits_type::eof();
}

std::streamsize AnswerBuffer::xsputn(const char* s, std::streamsize n) {
  if (failed_) return 0;  // the stream turns bad: its writer may stop early
  held_.append(s, static_cast<std::size_t>(n));
  // The threshold is kHeld until the answer begins and kPiece after it. For example, a first 300
  // KiB write goes out as a single piece, and later ones leave whenever 64 KiB are held.
  if (sink_ && held_.size() >= (begun_ ? kPiece : kHeld)) send();
  return failed_ ? 0 : n;
}

void AnswerBuffer::send() {
  if (!begun_) {
    begun_ = true;
    sink_->begin(contentType_, disposition_);
  }
  const std::size_t size = held_.size();
  std::string piece = std::exchange(held_, {});
  held_.reserve(kPiece + kPiece / 4);
  if (sink_->write(std::move(piece))) {
    sent_ += size;
    return;
  }
  failed_ = true;
  if (onFailed_) onFailed_();
}

}  // namespace ostrel::server
