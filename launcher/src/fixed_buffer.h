#ifndef LAUNCHER_FIXED_BUFFER_H
#define LAUNCHER_FIXED_BUFFER_H

#include <stdint.h>

namespace launcher {

// A zero-terminated UTF-16 text of at most Capacity - 1 characters that lives wherever its owner
// lives. Copies and appends that would not fit leave the text unchanged and report false: a cut-off
// path is never safe to use.
template <uint32_t Capacity>
class FixedBuffer {
  static_assert(Capacity > 0, "a buffer needs room for its terminator");

 public:
  static constexpr uint32_t kCapacity = Capacity;

  FixedBuffer() : length_(0) { chars_[0] = 0; }
  FixedBuffer(const FixedBuffer&) = delete;
  FixedBuffer& operator=(const FixedBuffer&) = delete;

  const wchar_t* Text() const { return chars_; }
  uint32_t Length() const { return length_; }

  // Room for a platform call that writes a terminated text in place; follow it with Accept or
  // AcceptTerminated.
  wchar_t* Storage() { return chars_; }

  // Takes over `length` characters that a platform call wrote into Storage(). A length that leaves
  // no room for the terminator empties the buffer and reports false.
  bool Accept(uint32_t length) {
    if (length >= Capacity) {
      Clear();
      return false;
    }
    chars_[length] = 0;
    length_ = length;
    return true;
  }

  // As Accept, for platform calls that report no length.
  bool AcceptTerminated() {
    for (uint32_t i = 0; i < Capacity; ++i) {
      if (chars_[i] == 0) {
        length_ = i;
        return true;
      }
    }
    Clear();
    return false;
  }

  bool Assign(const wchar_t* text) {
    const uint32_t kept = length_;
    length_ = 0;
    if (Append(text)) return true;
    length_ = kept;
    return false;
  }

  bool Append(const wchar_t* text) {
    const uint32_t room = Capacity - 1 - length_;
    uint32_t count = 0;
    while (text[count] != 0) {
      if (count == room) return false;
      ++count;
    }
    for (uint32_t i = 0; i < count; ++i) chars_[length_ + i] = text[i];
    length_ += count;
    chars_[length_] = 0;
    return true;
  }

 private:
  void Clear() {
    length_ = 0;
    chars_[0] = 0;
  }

  wchar_t chars_[Capacity];
  uint32_t length_;
};

}  // namespace launcher

#endif
