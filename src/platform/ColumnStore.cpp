#include "platform/ColumnStore.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ostrel::detail {

void NumberStore::set(std::size_t row, double value) {
  if (!wide_) {
    // -0.0 and NaN would not survive the round trip through an integer.
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max() &&
        std::trunc(value) == value && !(value == 0 && std::signbit(value))) {
      ints_[row] = static_cast<std::int32_t>(value);
      return;
    }
    doubles_.assign(ints_.begin(), ints_.end());
    ints_ = {};
    wide_ = true;
  }
  doubles_[row] = value;
}

void TextStore::push() {
  if (scattered_) slices_.push_back({});
  else ends_.push_back(ends_.empty() ? 0 : ends_.back());
}

void TextStore::pop() {
  if (scattered_) {
    const Slice s = slices_.back();
    if (s.offset + s.length == bytes_.size()) bytes_.resize(s.offset);
    else dead_ += s.length;
    slices_.pop_back();
  } else {
    ends_.pop_back();
    bytes_.resize(ends_.empty() ? 0 : ends_.back());
  }
}

std::string_view TextStore::get(std::size_t row) const {
  if (scattered_) return std::string_view(bytes_).substr(slices_[row].offset, slices_[row].length);
  const std::uint32_t from = start(row);
  return std::string_view(bytes_).substr(from, ends_[row] - from);
}

std::uint32_t TextStore::checkedSize(std::size_t extra) const {
  if (bytes_.size() + extra > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a text column cannot hold more than 4 GiB");
  return static_cast<std::uint32_t>(bytes_.size() + extra);
}

void TextStore::set(std::size_t row, std::string_view value) {
  if (!scattered_) {
    const std::uint32_t from = start(row);
    if (row + 1 == ends_.size()) {  // the last row: rewrite the tail
      bytes_.resize(from);
      ends_[row] = checkedSize(value.size());
      bytes_.append(value);
      return;
    }
    if (ends_[row] - from == value.size()) {
      bytes_.replace(from, value.size(), value);
      return;
    }
    scatter();
  }
  Slice& slot = slices_[row];
  if (slot.length == value.size()) {
    bytes_.replace(slot.offset, slot.length, value);
    return;
  }
  if (slot.offset + slot.length == bytes_.size()) bytes_.resize(slot.offset);  // the newest text: reuse its place
  else dead_ += slot.length;
  slot.offset = static_cast<std::uint32_t>(bytes_.size());
  slot.length = static_cast<std::uint32_t>(value.size());
  checkedSize(value.size());
  bytes_.append(value);
  if (dead_ > 65536 && dead_ > bytes_.size() / 2) compact();
}

void TextStore::scatter() {
  slices_.reserve(ends_.capacity());
  for (std::size_t row = 0; row < ends_.size(); ++row) slices_.push_back({start(row), ends_[row] - start(row)});
  ends_ = {};
  scattered_ = true;
}

// Packs the live texts in row order, which is the contiguous layout again.
void TextStore::compact() {
  std::string packed;
  packed.reserve(bytes_.size() - dead_);
  std::vector<std::uint32_t> ends;
  ends.reserve(slices_.capacity());
  for (const Slice& s : slices_) {
    packed.append(bytes_, s.offset, s.length);
    ends.push_back(static_cast<std::uint32_t>(packed.size()));
  }
  bytes_ = std::move(packed);
  ends_ = std::move(ends);
  slices_ = {};
  dead_ = 0;
  scattered_ = false;
}

void TextStore::shrink() {
  if (scattered_) compact();
  ends_.shrink_to_fit();
  bytes_.shrink_to_fit();
}

std::size_t TextStore::memory() const {
  return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t) + slices_.capacity() * sizeof(Slice);
}

void TextStore::clear() {
  bytes_ = {};
  ends_ = {};
  slices_ = {};
  dead_ = 0;
  scattered_ = false;
}

}  // namespace ostrel::detail
