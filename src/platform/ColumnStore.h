// Compact storage of one table column's cells (nulls are kept by the table). Internal to
// MemTable.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::detail {

// Numbers as 32-bit integers while every value written is one, as doubles from the first that
// is not; dates always as doubles.
class NumberStore {
 public:
  explicit NumberStore(bool integersFirst = true) : wide_(!integersFirst) {}
  void push() { wide_ ? doubles_.push_back(0) : ints_.push_back(0); }
  void pop() { wide_ ? doubles_.pop_back() : ints_.pop_back(); }
  double get(std::size_t row) const { return wide_ ? doubles_[row] : ints_[row]; }
  void set(std::size_t row, double value);
  void reserve(std::size_t rows) { wide_ ? doubles_.reserve(rows) : ints_.reserve(rows); }
  void shrink() { doubles_.shrink_to_fit(), ints_.shrink_to_fit(); }
  std::size_t memory() const { return doubles_.capacity() * sizeof(double) + ints_.capacity() * sizeof(std::int32_t); }
  void clear() { doubles_ = {}, ints_ = {}; }

 private:
  bool wide_;
  std::vector<std::int32_t> ints_;
  std::vector<double> doubles_;
};

// UTF-8 texts back to back in one buffer. While texts are only appended or rewritten at the
// same length, row i spans [ends[i-1], ends[i]) and costs 4 bytes beside its text. Rewriting an
// earlier row at another length switches to (offset, length) slices, leaving the old bytes
// dead until a compaction packs them again.
class TextStore {
 public:
  void push();
  void pop();
  std::string_view get(std::size_t row) const;
  // Throws std::length_error when the column would pass 4 GiB of text.
  void set(std::size_t row, std::string_view value);
  void reserve(std::size_t rows) { scattered_ ? slices_.reserve(rows) : ends_.reserve(rows); }
  void shrink();
  std::size_t memory() const;
  void clear();

 private:
  struct Slice {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  std::uint32_t start(std::size_t row) const { return row ? ends_[row - 1] : 0; }
  std::uint32_t checkedSize(std::size_t extra) const;
  void scatter();
  void compact();

  std::string bytes_;
  std::vector<std::uint32_t> ends_;  // contiguous mode
  std::vector<Slice> slices_;        // scattered mode
  std::size_t dead_ = 0;             // scattered mode: bytes no slice points to
  bool scattered_ = false;
};

}  // namespace ostrel::detail
