// The fully static programs load no shared objects. The OpenMP runtime looks for offloading
// plug-ins through dlopen and its companions; the programs are linked with every call to them
// redirected here (ld --wrap), so the runtime finds no plug-in and runs everything on the host, as
// on a machine without plug-ins. The C library's own loader, which a static program could use
// only with the shared libraries of the very C library version it was linked with, is never
// called. Linked into the static programs only.
extern "C" {

void* __wrap_dlopen(const char*, int) noexcept { return nullptr; }

char* __wrap_dlerror() noexcept {
    static char text[] = "this program is linked statically and loads no shared objects";
    return text;
}

void* __wrap_dlsym(void*, const char*) noexcept { return nullptr; }

int __wrap_dlclose(void*) noexcept { return -1; }
}
