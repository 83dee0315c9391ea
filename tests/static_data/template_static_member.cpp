// A static data member of a class template.
template <class T>
struct Box {
    static int count;
};
template <class T>
int Box<T>::count = 0;
int bump() { return ++Box<int>::count; }
