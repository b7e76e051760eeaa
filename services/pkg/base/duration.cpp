#include "base/duration.h"

#include <cstdint>

namespace nv::base {
namespace {

// Writes v's fraction digits (prec of them) into buf ending at w, dropping trailing
// zeros and the point when nothing remains; returns the new start and v / 10^prec.
size_t put_fraction(char* buf, size_t w, uint64_t v, int prec, uint64_t& rest) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    uint64_t digit = v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  rest = v;
  return w;
}

size_t put_int(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string duration_text(Duration d) {
  char buf[32];
  size_t w = sizeof buf;
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  if (u < 1000000000ULL) {
    // Below one second: a smaller unit, so "1.5ms" rather than "0.0015s".
    int prec;
    w -= 1;
    buf[w] = 's';
    w -= 1;
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      // "µ" is two bytes in UTF-8.
      w -= 1;
      buf[w] = '\xC2';
      buf[w + 1] = '\xB5';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = put_fraction(buf, w, u, prec, u);
    w = put_int(buf, w, u);
  } else {
    buf[--w] = 's';
    w = put_fraction(buf, w, u, 9, u);
    w = put_int(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = put_int(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = put_int(buf, w, u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace nv::base
