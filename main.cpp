// magassag: asks for twenty heights, one after the other, and says "igaz"
// when no two neighbouring heights are equal.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// What differs between the platforms: telling a terminal, reading standard
// input, telling a terminal that hung up, telling whether it hands over whole
// lines, and giving back what was read ahead of need.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

namespace platform {
namespace {

// A console is what takes a console mode: _isatty is true for every
// character device, the NUL device and serial ports included.
bool input_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// In text mode, as standard input starts: CRLF arrives as LF, and Ctrl-Z
// ends the input.
long read_input(char* data, unsigned size) { return _read(0, data, size); }

// A console that is gone fails its reads: the end of input is the end.
bool input_hung_up() { return false; }

// The console hands over a line once Enter is pressed, however long it is.
bool terminal_hands_over_lines() { return true; }

// Text mode changes line ends, so a count of bytes read ahead is no count of
// bytes in the file: the offset stays as it is.
void seek_back(std::ptrdiff_t) {}

} // namespace
} // namespace platform
#else
#include <cerrno>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

bool input_is_terminal() { return isatty(0) != 0; }

// In canonical mode, the default, the terminal hands over a line once Enter
// (or Ctrl-D) is pressed; otherwise (stty -icanon) keys come as they are
// typed, and the rest of a line may still be on its way.
bool terminal_hands_over_lines() {
  termios attributes;
  return tcgetattr(0, &attributes) == 0 && (attributes.c_lflag & ICANON) != 0;
}

// A terminal that hung up while the program was stopped or busy reads as
// the end of input; only its attributes tell that it is gone.
bool input_hung_up() {
  termios attributes;
  return tcgetattr(0, &attributes) != 0 && errno == EIO;
}

// A terminal that hands keys over as typed has no key that ends the input,
// and returns nothing from a read when its time (stty min 0 time N) runs
// out: then, unless it hung up (no terminal any more), the read waits until
// a key comes.
long read_input(char* data, unsigned size) {
  for (;;) {
    ssize_t count = read(0, data, size);
    if (count < 0 && errno == EINTR)
      continue;
    if (count != 0 || terminal_hands_over_lines() || !input_is_terminal())
      return static_cast<long>(count);
    pollfd input = {0, POLLIN, 0};
    while (poll(&input, 1, -1) < 0)
      if (errno != EINTR)
        return -1;
  }
}

// Leaves a seekable input just past the last byte used, so that the next
// program reads on from there; on a pipe or a terminal lseek fails and
// changes nothing.
void seek_back(std::ptrdiff_t count) {
  if (count > 0)
    lseek(0, -static_cast<off_t>(count), SEEK_CUR);
}

} // namespace
} // namespace platform
#endif

namespace {

constexpr int height_count = 20;
constexpr std::size_t longest_entry = 1000;
constexpr std::size_t longest_shown = 40;
constexpr const char* output_failed = "hiba: a kimenet nem irhato";
constexpr const char* input_failed = "hiba: a bemenet nem olvashato";

// What some Windows editors put before UTF-8 text; no part of an entry.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Standard input read straight from its descriptor, so that a read error is
// told from the end of input, a byte order mark at the start is skipped, and
// what was read ahead can be given back.
class input_buffer : public std::streambuf {
public:
  input_buffer() = default;
  input_buffer(const input_buffer&) = delete; // the get area points into data
  input_buffer& operator=(const input_buffer&) = delete;

  bool failed() const { return read_failed; }

  void give_back() { platform::seek_back(egptr() - gptr()); }

protected:
  int_type underflow() override {
    std::size_t count = read_some(0), first = 0;
    if (at_start) {
      at_start = false;
      // A mark may come in pieces, a byte a read: read on while the bytes so
      // far may begin one and the last read added some.
      std::size_t had = 0;
      while (count > had && count < byte_order_mark.size() &&
             byte_order_mark.compare(0, count, data, count) == 0) {
        had = count;
        count = read_some(count);
      }
      if (std::string_view(data, count).substr(0, byte_order_mark.size()) ==
          byte_order_mark)
        first = byte_order_mark.size();
      if (first == count && count > 0) { // a mark and nothing after it yet
        first = 0;
        count = read_some(0);
      }
    }
    if (first == count)
      return traits_type::eof();
    setg(data, data + first, data + count);
    return traits_type::to_int_type(data[first]);
  }

  // What may be had without waiting once the buffer is used up: after a read
  // that filled it, more of the same line waits.
  std::streamsize showmanyc() override { return filled ? 1 : 0; }

private:
  // Reads into data after the count bytes already there; returns the count
  // then. A read error or a terminal that hung up adds nothing, now or later.
  std::size_t read_some(std::size_t count) {
    auto room = static_cast<unsigned>(buffer_size - count);
    long got = read_failed ? -1 : platform::read_input(data + count, room);
    read_failed = got < 0 || (got == 0 && platform::input_hung_up());
    count += read_failed ? 0 : static_cast<std::size_t>(got);
    filled = count == buffer_size;
    return count;
  }

  static constexpr std::size_t buffer_size = 8192;
  char data[buffer_size];
  bool read_failed = false;
  bool at_start = true;
  bool filled = false;
};

// Drops the rest of the line after a bad entry; the line ends at LF or CR,
// as Enter may send either. A terminal that hands over whole lines has
// handed over this one, or what came before Ctrl-D: only that is dropped,
// so that the prompt comes back at once. It is what was read, and more only
// while reads fill the buffer, as a long line does. Elsewhere the rest of
// the line is read, and waited for, up to its end. std::istream::ignore
// cannot serve: what was handed over may hold no LF at all (Ctrl-D in
// mid-line, or CR as Enter), and then it waits for more.
void drop_rest_of_line(std::streambuf& buffer, bool handed_over_whole) {
  using traits = std::streambuf::traits_type;
  for (int c = 0; c != '\n' && c != '\r';) {
    if (handed_over_whole && buffer.in_avail() <= 0)
      return;
    c = buffer.sbumpc();
    if (c == traits::eof())
      return;
  }
}

// Takes the character after an entry of the longest length when it goes on,
// so that the entry is judged too long as soon as that character is read:
// std::istream's extraction, given one character more, may first wait for
// yet another, to see whether the entry ends there. The end of input ends
// the stream, as it would have ended that extraction.
void take_one_past_longest(std::istream& in, std::string& entry) {
  using traits = std::streambuf::traits_type;
  if (entry.size() < longest_entry)
    return;
  int c = in.rdbuf()->sgetc();
  if (c == traits::eof())
    in.setstate(std::ios::eofbit);
  else if (!std::isspace(c))
    entry += traits::to_char_type(in.rdbuf()->sbumpc());
}

// The entry as a terminal may safely show it and a reader can decode it: cut
// short, " and \ escaped, and every byte outside printable ASCII written as
// \xHH, so that no control sequence from the input reaches the screen.
std::string shown(const std::string& entry) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (std::size_t k = 0; k < entry.size() && k < longest_shown; ++k) {
    auto byte = static_cast<unsigned char>(entry[k]);
    if (byte == '"' || byte == '\\') {
      text += '\\';
      text += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      text += hex[byte >> 4];
      text += hex[byte & 0xF];
    }
  }
  if (entry.size() > longest_shown)
    text += "...";
  return text + "\"";
}

enum class conversion { number, not_a_number, too_big };

// Converts a decimal number, an optional '-' and then a digit or a point, in
// the classic notation whatever the locale, to the nearest single-precision
// value, rounded once: through double, some entries would round twice. A
// number too small to tell from 0 is 0, or the nearest tiny value, a height
// like any other. Configuring reads the numbers where libraries go wrong
// through both ways below, and takes strtof (MAGASSAG_READ_WITH_STRTOF)
// where from_chars reads one wrong, as libstdc++ 11's does every value
// below the smallest normal float.
conversion to_single(const char* first, const char* last, float& value) {
#if __cpp_lib_to_chars >= 201611L && !defined(MAGASSAG_READ_WITH_STRTOF)
  value = 0.0f; // what is left when the number is out of range
  auto [end, error] = std::from_chars(first, last, value);
  if (end != last)
    return conversion::not_a_number;
  // Out of range, a number is too big, or too close to 0 to tell from it:
  // the two lie more than 38 powers of ten from 1, on either side, so that
  // a double, however it rounds, tells which. strtod reads the same number,
  // in the C locale that the program never leaves.
  if (error == std::errc::result_out_of_range &&
      std::fabs(std::strtod(std::string(first, last).c_str(), nullptr)) >= 1)
    return conversion::too_big;
  return conversion::number;
#else
  // The C library's strtof rounds once too, in the C locale that the
  // program never leaves. It also reads hexadecimal.
  if (std::find(first, last, 'x') != last ||
      std::find(first, last, 'X') != last)
    return conversion::not_a_number;
  std::string text(first, last);
  char* end = nullptr;
  value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size())
    return conversion::not_a_number;
  return std::isinf(value) ? conversion::too_big : conversion::number;
#endif
}

// Judges one entry for the height with the given ordinal. Stores the height
// and returns an empty text when the entry is one, or returns what is wrong.
std::string judge(const std::string& entry, int ordinal, float& height) {
  std::string which = "hiba: az " + std::to_string(ordinal) + ". magassag ";
  if (entry.size() > longest_entry)
    return which + "tul hosszu";
  // At most one sign, then a digit or a point, then a number to the very end:
  // no "inf", "nan", hexadecimal or decimal comma. The conversion takes no '+'.
  const char* end = entry.data() + entry.size();
  const char* number = entry.data() + (entry[0] == '+');
  const char* mantissa = entry.data() + (entry[0] == '+' || entry[0] == '-');
  float value = 0.0f;
  conversion converted = conversion::not_a_number;
  if (mantissa != end &&
      (std::isdigit(static_cast<unsigned char>(*mantissa)) || *mantissa == '.'))
    converted = to_single(number, end, value);
  if (converted == conversion::not_a_number) {
    std::string problem = which + "nem szam: " + shown(entry);
    if (entry.find(',') != std::string::npos)
      problem += " (tizedesjel: pont, peldaul 3.5)";
    return problem;
  }
  if (converted == conversion::too_big)
    return which + "tul nagy: " + shown(entry);
  height = value;
  return {};
}

void report(const std::string& problem) { std::cerr << problem << '\n'; }

} // namespace

int main() {
  std::ios::sync_with_stdio(false);
  input_buffer input;
  std::cin.rdbuf(&input);
  const bool at_terminal = platform::input_is_terminal();

  int i = 1;
  bool l = true;
  std::vector<float> x(height_count, 0.0f);

  std::string entry;
  for (int j = 0; j < height_count; ++j) {
    for (;;) {
      std::cout << "az " << j + 1 << ". magassag: " << std::flush;
      if (!std::cout) {
        report(output_failed);
        return EXIT_FAILURE;
      }
      // An entry one character longer than the longest is long enough to
      // judge, however long it goes on. A read error may have cut the entry
      // short: it is not judged.
      bool taken =
          static_cast<bool>(std::cin >> std::setw(longest_entry) >> entry);
      if (taken)
        take_one_past_longest(std::cin, entry);
      if (!taken || input.failed()) {
        report(input.failed() ? input_failed
                              : "hiba: a bemenet veget ert az " +
                                    std::to_string(j + 1) + ". magassag elott");
        return EXIT_FAILURE;
      }
      std::string problem = judge(entry, j + 1, x[j]);
      if (problem.empty())
        break;
      report(problem);
      if (!at_terminal)
        return EXIT_FAILURE;
      drop_rest_of_line(input, platform::terminal_hands_over_lines());
      if (input.failed()) {
        report(input_failed);
        return EXIT_FAILURE;
      }
    }
  }

  while (l && i < height_count) {
    l = x[i - 1] != x[i];
    ++i;
  }

  if (l)
    std::cout << "igaz";
  if (!std::cout.flush()) {
    report(output_failed);
    return EXIT_FAILURE;
  }
  input.give_back();
  return EXIT_SUCCESS;
}
