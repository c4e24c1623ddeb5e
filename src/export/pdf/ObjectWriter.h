// Numbered objects written straight to the output, their offsets kept for the cross-reference
// table. Numbers may be reserved before the object is written (a page names its parent, a
// content names a font written at the end); the table lists them in number order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::exports::pdf {

class ObjectWriter {
 public:
  explicit ObjectWriter(std::ostream& out);

  int reserve();
  // `body` is the object's value, such as "<</Type/Page ...>>".
  void write(int number, std::string_view body);
  // A stream: `entries` are the dictionary entries besides /Length, such as "/Filter/FlateDecode".
  void writeStream(int number, std::string_view entries, std::string_view data);
  int add(std::string_view body);
  int addStream(std::string_view entries, std::string_view data);

  // The cross-reference table and trailer; `id` is 16 bytes for the file identifier.
  // Throws std::runtime_error when the output failed or a reserved object was never written.
  void finish(int root, int info, std::string_view id);

 private:
  void begin(int number);
  void put(std::string_view text);

  std::ostream& out_;
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> offsets_;  // by object number - 1; 0 while only reserved
  std::string buffer_;
};

}  // namespace ostrel::exports::pdf
