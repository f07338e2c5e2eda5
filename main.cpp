// magassag: asks for twenty heights, one after the other, and says "igaz"
// when no two neighbouring heights are equal.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int height_count = 20;
constexpr std::size_t longest_entry = 1000;
constexpr std::size_t longest_shown = 40;

bool input_is_terminal() {
#ifdef _WIN32
  return _isatty(0) != 0;
#else
  return isatty(0) != 0;
#endif
}

// White space as the classic locale has it, whatever the environment says.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips white space and reads one entry: a run of characters without white
// space. Keeps at most one character more than the longest entry, so that an
// endless entry costs no memory. Returns false at the end of input. The end
// is remembered in the stream, so that a terminal, which reports it once, is
// not asked again.
bool read_entry(std::istream& in, std::string& entry) {
  entry.clear();
  if (in.eof())
    return false;
  std::streambuf& buffer = *in.rdbuf();
  constexpr int end = std::char_traits<char>::eof();
  int c;
  while ((c = buffer.sgetc()) != end && is_space(c))
    buffer.sbumpc();
  for (; c != end && !is_space(c); c = buffer.snextc())
    if (entry.size() <= longest_entry)
      entry.push_back(static_cast<char>(c));
  if (c == end)
    in.setstate(std::ios::eofbit);
  return !entry.empty();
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

// The entry as a terminal may safely show it: cut short, and every byte
// outside printable ASCII written as \xHH, so that no control sequence from
// the input reaches the screen.
std::string shown(const std::string& entry) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text = "\"";
  for (std::size_t k = 0; k < entry.size() && k < longest_shown; ++k) {
    auto byte = static_cast<unsigned char>(entry[k]);
    if (byte >= 0x20 && byte < 0x7F) {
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
  // Straight to single precision: rounding through double first would get
  // some entries wrong. The C locale is never changed, so the decimal point
  // is always a point.
  float value = std::strtof(entry.c_str(), nullptr);
  if (std::isinf(value))
    return which + "tul nagy: " + shown(entry);
  height = value;
  return {};
}

void report(const std::string& problem) { std::cerr << problem << '\n'; }

} // namespace

int main() {
  std::ios::sync_with_stdio(false);
  const std::string output_failed = "hiba: a kimenet nem irhato";
  const bool at_terminal = input_is_terminal();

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
      if (!read_entry(std::cin, entry)) {
        report("hiba: a bemenet veget ert az " + std::to_string(j + 1) +
               ". magassag elott");
        return EXIT_FAILURE;
      }
      std::string problem = judge(entry, j + 1, x[j]);
      if (problem.empty())
        break;
      report(problem);
      if (!at_terminal)
        return EXIT_FAILURE;
      // Ask again, forgetting whatever else was typed on that line.
      if (!std::cin.eof())
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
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
  return EXIT_SUCCESS;
}
