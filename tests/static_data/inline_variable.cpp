// A writable inline variable (unique or weak binding).
inline int counter = 0;
int bump() { return ++counter; }
