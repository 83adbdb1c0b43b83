// Sanitizer builds only: libraries a library loads at run time stay loaded,
// so that LeakSanitizer can name the library of a leak (the window library
// unloads its graphics drivers before the report, and a leak in an unloaded
// module cannot be told from one of ours, nor suppressed).
extern "C" int dlclose(void*) { return 0; }
