// Preloaded into the processes of the window tests in sanitizer builds: dlclose() does nothing,
// so every library stays mapped until the process has exited.
//
// LeakSanitizer looks for leaks at exit, and by then Mesa has unloaded its GL driver (and the
// LLVM it links). The driver's own state, which only the driver's globals pointed to, then shows
// as leaks at addresses LeakSanitizer can neither name nor suppress. With the driver still mapped
// its globals are scanned like any other, and what a library really leaks is reported under its
// name.
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
