// Built and run by configuring: reads, through the program's own
// conversion, the numbers where a C++ or C library may read wrong, and
// exits 1, naming the first one read wrong, unless each is right. Compiled
// with MAGASSAG_READ_WITH_STRTOF, it checks the C library's strtof.
#include <cstdio>
#include <cstring>

#define main magassag_main // the program's own entry, not run here
#include "main.cpp"
#undef main

int main() {
  struct expected {
    const char* text;
    conversion kind;
    float value;
  };
  const conversion number = conversion::number, too_big = conversion::too_big;
  const expected cases[] = {
      // Below the smallest normal float, where a value can still be held.
      {"1e-40", number, 0x1.16c2p-133f},
      {"2e-40", number, 0x1.16c28p-132f},
      {"1.1754942e-38", number, 0x1.fffffcp-127f},
      {"1.17549435e-38", number, 0x1p-126f},
      {"1.401298464324817e-45", number, 0x1p-149f},
      // Halfway between two floats, which goes to the even one, and a digit
      // above halfway, which goes up.
      {"16777217", number, 16777216.0f},
      {"16777219", number, 16777220.0f},
      {"16777217.000000000000000000000001", number, 16777218.0f},
      {"0.000000000000000000000000000000000000000000002101947696487225606385594"
       "374934874196920392912814773657635602425834686624028790902229957282543"
       "182373046875",
       number, 0x1p-148f},
      // Halfway between 0 and the smallest float, and just above it.
      {"7.0064923216240853546186479164495806564013097093825788587853414194489"
       "5541342930300743319094181060791015625e-46",
       number, 0.0f},
      {"7.0064923216240854e-46", number, 0x1p-149f},
      {"1e-50", number, 0.0f},
      // The largest float, a number just past it that rounds to it, and the
      // least number that rounds past it.
      {"3.4028234663852886e38", number, 0x1.fffffep127f},
      {"3.4028235e38", number, 0x1.fffffep127f},
      {"340282356779733661637539395458142568447", number, 0x1.fffffep127f},
      {"340282356779733661637539395458142568448", too_big, 0.0f},
      {"3.4028236e38", too_big, 0.0f},
      {"-1e39", too_big, 0.0f},
  };
  for (const expected& c : cases) {
    float value = -1.0f;
    conversion kind = to_single(c.text, c.text + std::strlen(c.text), value);
    if (kind != c.kind || (kind == number && value != c.value)) {
      if (kind == too_big)
        std::printf("%s is taken as too big\n", c.text);
      else if (kind == number)
        std::printf("%s is read as %a\n", c.text, static_cast<double>(value));
      else
        std::printf("%s is taken as no number\n", c.text);
      return 1;
    }
  }
  return 0;
}
