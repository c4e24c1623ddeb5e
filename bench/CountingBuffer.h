// An output buffer that counts bytes and drops them: the exports are measured, not the disk.
#pragma once

#include <cstddef>
#include <streambuf>

namespace ostrel::bench {

class CountingBuffer : public std::streambuf {
 public:
  std::size_t bytes = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    bytes += static_cast<std::size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    ++bytes;
    return c;
  }
};

}  // namespace ostrel::bench
