// What the driver may hold: constant tables (also of pointers, which land in
// relocated read-only data), string literals, a class with a vtable and code
// that throws (the exception-personality pointer).
#include <stdexcept>
#include <string>

inline constexpr int kTable[4] = {1, 2, 3, 4};
const char* const kNames[2] = {"a", "b"};

struct Shape {
    virtual ~Shape() = default;
    virtual int sides() const { return 0; }
};
struct Square : Shape {
    int sides() const override { return 4; }
};

int use(int i, const Shape& s) {
    if (i < 0) throw std::runtime_error(std::string("negative ") + kNames[i & 1]);
    return kTable[i & 3] + s.sides();
}
int make() {
    Square q;
    return use(1, q);
}
