#pragma once
// An output stream that accepts a given number of bytes and then fails, as a
// full disk does.
#include <ostream>
#include <streambuf>
#include <string>

namespace lastest {

class FailingBuf : public std::streambuf {
 public:
  explicit FailingBuf(std::size_t capacity) : capacity_(capacity) {}
  const std::string& data() const { return data_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize room = static_cast<std::streamsize>(capacity_ - std::min(capacity_, data_.size()));
    const std::streamsize taken = std::min(room, n);
    data_.append(s, static_cast<std::size_t>(taken));
    return taken;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (data_.size() >= capacity_) return traits_type::eof();
    data_.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t capacity_;
  std::string data_;
};

}  // namespace lastest
