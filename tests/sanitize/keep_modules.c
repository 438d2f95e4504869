// Preloaded into every process of the sanitizer run: dlclose keeps the
// library loaded. Mesa unloads its driver (and LLVM with it) when the last
// EGL display is terminated; a leak report made at exit would then show
// "<unknown module>" for its frames, and no suppression could name the
// library that owns the memory. Keeping modules loaded changes nothing else.
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
