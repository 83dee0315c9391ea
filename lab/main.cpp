// vxlab: runs scenarios of simulated machines on one clock and one medium.
#include <cstdio>

int main() {
    std::fprintf(stderr, "vxlab: not assembled yet\n");
    return 2;
}
