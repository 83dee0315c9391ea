// vxctl: the command-line client of a machine's control socket.
#include <iostream>
#include <string>
#include <vector>

#include "tools/ctl/vxctl_commands.h"

int main(int argc, char** argv) {
    return vx::ctl::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
