// magassag: asks for twenty heights, one after the other, and says "igaz"
// when no two neighbouring heights are equal.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

// What differs between the platforms: telling a terminal, reading standard
// input, and giving back what was read ahead of need.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>

namespace platform {

// A console is what takes a console mode: _isatty is true for every
// character device, the NUL device and serial ports included.
bool input_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// In text mode, as standard input starts: CRLF arrives as LF, and Ctrl-Z
// ends the input.
long read_input(char* data, unsigned size) { return _read(0, data, size); }

// Text mode changes line ends, so a count of bytes read ahead is no count of
// bytes in the file: the offset stays as it is.
void give_back(std::ptrdiff_t) {}

} // namespace platform
#else
#include <cerrno>
#include <unistd.h>

namespace platform {

bool input_is_terminal() { return isatty(0) != 0; }

long read_input(char* data, unsigned size) {
  ssize_t count;
  do
    count = read(0, data, size);
  while (count < 0 && errno == EINTR);
  return static_cast<long>(count);
}

// Leaves a seekable input just past the last byte used, so that the next
// program reads on from there; on a pipe or a terminal lseek fails and
// changes nothing.
void give_back(std::ptrdiff_t count) {
  if (count > 0)
    lseek(0, -static_cast<off_t>(count), SEEK_CUR);
}

} // namespace platform
#endif

namespace {

constexpr int height_count = 20;
constexpr std::size_t longest_entry = 1000;
constexpr std::size_t longest_shown = 40;

// Standard input read straight from its descriptor, so that a read error is
// told from the end of input and what was read ahead can be given back.
class input_buffer : public std::streambuf {
public:
  bool failed() const { return read_failed; }

  void give_back() { platform::give_back(egptr() - gptr()); }

protected:
  int_type underflow() override {
    if (read_failed)
      return traits_type::eof();
    long count = platform::read_input(data, buffer_size);
    if (count <= 0) {
      read_failed = count < 0;
      return traits_type::eof();
    }
    setg(data, data, data + count);
    return traits_type::to_int_type(data[0]);
  }

private:
  static constexpr unsigned buffer_size = 8192;
  char data[buffer_size];
  bool read_failed = false;
};

// White space as the classic locale has it, whatever the environment says.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and reads one entry: a run of characters without white
// space. Stops at one character more than the longest entry, so that an
// endless entry is judged at once and costs no memory. Returns false at the
// end of input or a read error before an entry. Either is remembered in the
// stream, so that a terminal, which reports the end once, is not asked again.
bool read_entry(std::istream& in, std::string& entry) {
  entry.clear();
  if (in.eof())
    return false;
  std::streambuf& buffer = *in.rdbuf();
  constexpr int end = std::char_traits<char>::eof();
  int c;
  while ((c = buffer.sgetc()) != end && is_space(c))
    buffer.sbumpc();
  while (c != end && !is_space(c)) {
    entry.push_back(static_cast<char>(c));
    if (entry.size() > longest_entry) {
      buffer.sbumpc();
      return true;
    }
    c = buffer.snextc();
  }
  if (c == end)
    in.setstate(std::ios::eofbit);
  return !entry.empty();
}

// Drops the rest of the line after a bad entry, but only what the terminal
// has already handed over, so that the prompt comes back at once.
void drop_typed_line(std::streambuf& buffer) {
  while (buffer.in_avail() > 0 && buffer.sbumpc() != '\n') {
  }
}

// Optional sign, digits with an optional decimal point (a digit on at least
// one side of it), optional exponent: nothing else, so no "inf", "nan",
// hexadecimal or decimal comma.
bool is_decimal(const std::string& entry) {
  std::size_t k = 0;
  auto sign = [&] {
    if (k < entry.size() && (entry[k] == '+' || entry[k] == '-'))
      ++k;
  };
  auto digits = [&] {
    std::size_t first = k;
    while (k < entry.size() && is_digit(entry[k]))
      ++k;
    return k - first;
  };
  sign();
  std::size_t mantissa = digits();
  if (k < entry.size() && entry[k] == '.') {
    ++k;
    mantissa += digits();
  }
  if (mantissa == 0)
    return false;
  if (k < entry.size() && (entry[k] == 'e' || entry[k] == 'E')) {
    ++k;
    sign();
    if (digits() == 0)
      return false;
  }
  return k == entry.size();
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

// Judges one entry for the height with the given ordinal. Stores the height
// and returns an empty text when the entry is one, or returns what is wrong.
std::string judge(const std::string& entry, int ordinal, float& height) {
  std::string which = "hiba: az " + std::to_string(ordinal) + ". magassag ";
  if (entry.size() > longest_entry)
    return which + "tul hosszu";
  if (!is_decimal(entry)) {
    std::string problem = which + "nem szam: " + shown(entry);
    if (entry.find(',') != std::string::npos)
      problem += " (tizedesjel: pont, peldaul 3.5)";
    return problem;
  }
  // Straight to single precision, rounded once: through double, some
  // entries would round twice. from_chars rounds right on every platform and
  // never looks at the locale; it takes no plus sign.
  const char* first = entry.data() + (entry[0] == '+' ? 1 : 0);
  float value = 0.0f;
  if (std::from_chars(first, entry.data() + entry.size(), value).ec ==
      std::errc::result_out_of_range) {
    // Too big, or too small to tell from 0, which is a height like any other:
    // strtof tells the two apart.
    if (std::isinf(std::strtof(entry.c_str(), nullptr)))
      return which + "tul nagy: " + shown(entry);
    value = entry[0] == '-' ? -0.0f : 0.0f;
  }
  height = value;
  return {};
}

void report(const std::string& problem) { std::cerr << problem << '\n'; }

} // namespace

int main() {
  std::ios::sync_with_stdio(false);
  static input_buffer input;
  std::cin.rdbuf(&input);
  const std::string output_failed = "hiba: a kimenet nem irhato";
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
      // A read error may have cut the entry short: it is not judged.
      if (!read_entry(std::cin, entry) || input.failed()) {
        report(input.failed() ? "hiba: a bemenet nem olvashato"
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
      drop_typed_line(input);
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
