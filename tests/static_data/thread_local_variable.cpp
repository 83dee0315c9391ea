// Thread-local storage is writable static data too.
thread_local int depth = 0;
int bump() { return ++depth; }
