// Entry point. The real start-up (single instance, main window) replaces this.
#include <cstdio>

int main() {
  std::printf("horalta %s\n", HORALTA_VERSION);
  return 0;
}
