// A core library without the options entry point.
extern "C" __attribute__((visibility("default"))) int mirvan_something_else() { return 1; }
