// DMI strings come from the machine's DMI service provider, whatever they
// hold: the escaped text always fits the caller's buffer with its NUL, never
// ends inside an escape pair, and reads back as the start of the string's
// text without its trailing blanks.
//
// Input: one byte for the buffer's size (0 to 255), one for the DMI
// string's size counted from the end of the body (0: the whole body plus
// one), then the body. The body lies in its own allocation of exactly
// size - 1 bytes, so a read past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sms/inventory/mif_text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The text an escaped text stands for; false when it ends inside a pair or
// holds an escape the writer never makes.
bool Unescape(const char* text, std::size_t length, std::string* out) {
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i == length) return false;
    switch (text[i]) {
      case 'a':
        *out += '\a';
        break;
      case 't':
        *out += '\t';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'v':
        *out += '\v';
        break;
      case 'f':
        *out += '\f';
        break;
      case 'r':
        *out += '\r';
        break;
      case '"':
        *out += '"';
        break;
      case '\\':
        *out += '\\';
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t buffer_size = data[0];
  std::size_t body_size = size - 2;
  // The string's size counts one byte more than the text it may hold.
  DmiUnsigned string_size =
      data[1] == 0 ? static_cast<DmiUnsigned>(body_size + 1) : static_cast<DmiUnsigned>(data[1] % (body_size + 2));
  std::size_t readable = string_size > 0 ? string_size - 1 : 0;
  std::unique_ptr<char[]> body(new char[readable > 0 ? readable : 1]);
  std::memcpy(body.get(), data + 2, readable);
  DmiString str{string_size, body.get()};

  std::unique_ptr<char[]> buffer(new char[buffer_size > 0 ? buffer_size : 1]);
  int notes = 0;
  std::size_t n = inventory::DmiStringToCString(&str, buffer.get(), buffer_size, [&](const std::string&) { ++notes; });
  if (buffer_size == 0) {
    Check(n == 0);
    return 0;
  }
  Check(n < buffer_size && buffer[n] == '\0' && std::strlen(buffer.get()) == n);
  Check(notes == (string_size <= 1 ? 1 : 0));
  std::string text;
  Check(Unescape(buffer.get(), n, &text));
  std::string whole(body.get(), strnlen(body.get(), readable));
  while (whole.size() > 1 && whole.back() == ' ') whole.pop_back();
  Check(whole.compare(0, text.size(), text) == 0);
  // Cut only when the next character did not fit.
  if (text.size() < whole.size()) {
    char next = whole[text.size()];
    bool pair = std::strchr("\a\t\n\v\f\r\"\\", next) != nullptr && next != '\0';
    Check(n + (pair ? 2 : 1) > buffer_size - 1);
  }
  return 0;
}
