// The program's entry point: decides how the process runs and hands over to the part that runs it.
#include <cstdio>

int main() {
  std::fputs("velto: the desktop application is not built yet\n", stderr);
  return 1;
}
