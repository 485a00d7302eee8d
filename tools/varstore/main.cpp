// varstore: create, inspect, check and edit variable stores offline.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/varstore/store_dump.h"

namespace {

constexpr const char* USAGE = "usage: varstore dump FILE [--json] [--startup-flags N]\n";

int Usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "varstore: " << problem << "\n";
  std::cerr << USAGE;
  return 2;
}

std::optional<std::uint32_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "cannot read " + path;
    return std::nullopt;
  }
  return bytes;
}

// The smallest image that can hold a store: one GUID table entry.
constexpr std::size_t MIN_IMAGE_SIZE = 16;

int Dump(const std::vector<std::string>& args) {
  std::optional<std::string> file;
  bool json = false;
  tool::DumpRequest request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--startup-flags") {
      if (i + 1 >= args.size()) return Usage("--startup-flags needs a number");
      const auto flags = ParseNumber(args[++i]);
      if (!flags) return Usage("bad start-up flags: " + args[i]);
      request.startupFlags = *flags;
    } else if (!args[i].empty() && args[i][0] == '-') {
      return Usage("unknown option " + args[i]);
    } else if (!file) {
      file = args[i];
    } else {
      return Usage("dump takes one FILE");
    }
  }
  if (!file) return Usage("dump needs a FILE");
  std::string error;
  auto bytes = ReadFile(*file, &error);
  if (!bytes) {
    std::cerr << "varstore: " << error << "\n";
    return 1;
  }
  if (bytes->size() < MIN_IMAGE_SIZE) {
    std::cerr << "varstore: " << *file << " is not a store image: " << bytes->size() << " bytes is too small\n";
    return 1;
  }
  request.image = std::move(*bytes);
  const tool::Json description = tool::DescribeStoreImage(std::move(request));
  std::cout << (json ? description.Dump() + "\n" : tool::DumpAsText(description));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("");
  const std::string command = args.front();
  args.erase(args.begin());
  if (command == "dump") return Dump(args);
  if (command == "--help" || command == "help") {
    std::cout << USAGE;
    return 0;
  }
  return Usage("unknown command " + command);
}
