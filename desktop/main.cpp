// The till's executable.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Quorvel POS %s\n", POS_APP_VERSION);
      return 0;
    }
  }
  std::printf("Quorvel POS %s\n", POS_APP_VERSION);
  return 0;
}
