// varstore: boots both drivers on the host platform over a flash image file and serves
// variables from it; describes store images offline.
#include <string>
#include <vector>

#include "tools/varstore/tool_main.h"

int main(int argc, char** argv) { return tool::ToolMain(std::vector<std::string>(argv + 1, argv + argc)); }
