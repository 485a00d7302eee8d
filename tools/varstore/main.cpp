// varstore: create, inspect, check and edit variable stores offline.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  std::fprintf(stderr, "usage: varstore dump FILE [--json] [--startup-flags N]\n");
  return 2;
}
