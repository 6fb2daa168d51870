// Typed values off a fuzzer's input, front to back. Past the end every read gives zero or
// empty, so a target never has to check; `empty` tells it to stop. Also writes those values,
// so that seed inputs can be made by program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quern::fuzz {

class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool empty() const { return at_ >= data_.size(); }

  std::uint8_t byte() { return at_ < data_.size() ? data_[at_++] : 0; }

  // A number below `bound` (which is at least 1).
  std::size_t below(std::size_t bound) {
    std::size_t v = byte();
    if (bound > 256) v = (v << 8) | byte();
    return v % bound;
  }

  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
    return v;
  }

  // A length byte (at most `max`), then that many bytes.
  std::string text(std::size_t max) {
    const std::size_t n = below(max + 1);
    std::string out;
    while (out.size() < n && !empty()) out.push_back(static_cast<char>(byte()));
    return out;
  }

  // Everything not read yet.
  std::span<const std::uint8_t> rest() const {
    return at_ < data_.size() ? data_.subspan(at_) : std::span<const std::uint8_t>();
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

// Writes what ByteReader reads, for seeds.
class ByteWriter {
 public:
  ByteWriter& byte(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  ByteWriter& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // For `ByteReader::text` with a `max` of at least 255 and below 256.
  ByteWriter& text(std::string_view s) {
    out_.push_back(static_cast<std::uint8_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  ByteWriter& raw(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace quern::fuzz
