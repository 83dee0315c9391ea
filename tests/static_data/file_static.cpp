// A file-scope static in .bss.
static int hits;
int bump() { return ++hits; }
