// For the ThreadSanitizer build: D-Bus, under Avahi's DNS-SD library, takes its own two locks in one order
// while a record query starts and in the other while its reference is released. Both happen inside the
// library, on the caller's thread; they are D-Bus's, not ours. (Exported: the runtime is a shared library.)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions()
{
    return "deadlock:libdbus-1.so\n";
}
