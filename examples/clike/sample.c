#include <stdio.h>

/* Sums the squares of its arguments, which may be "1.5e3" or 'x'. */
static double square(double x) { return x * x; }

int main(int argc, char **argv) {
  double total = 0.0, scale = 1e-3;   // scale is in thousandths
  for (int i = 1; i < argc && i <= 0x10; ++i) {
    total += square(.5 + i) * scale;
  }
  if (total >= 2.5E+2 || argc != 1) printf("total: %g\n\t\"done\"\n", total);
  char c = '\n', q = '\'';
  return total > 0 ? 0 : 1; @
}
