// The few C++ runtime functions the installer supplies itself. The runtime's
// own versions throw, and a throw brings the whole exception machinery into
// the program: the unwinder, exception classes built on strings, and a
// terminate handler that demangles type names, several times the size of
// everything the installer calls. The installer throws nothing; running out
// of memory or a container asked beyond its bounds ends the process, as the
// uncaught exception would have.
#include <cstdlib>
#include <functional>
#include <new>

namespace {

[[noreturn]] void stop() { std::abort(); }

void* allocate(std::size_t n) { return std::malloc(n ? n : 1); }

} // namespace

void* operator new(std::size_t n) {
    if (void* p = allocate(n)) return p;
    stop();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// Every function of the runtime's one object that holds them: should any be
// missing here while the program calls it, that object would be linked and
// the duplicates would stop the link.
namespace std {
void __throw_bad_exception() { stop(); }
void __throw_bad_alloc() { stop(); }
void __throw_bad_array_new_length() { stop(); }
void __throw_bad_cast() { stop(); }
void __throw_bad_typeid() { stop(); }
void __throw_logic_error(const char*) { stop(); }
void __throw_domain_error(const char*) { stop(); }
void __throw_invalid_argument(const char*) { stop(); }
void __throw_length_error(const char*) { stop(); }
void __throw_out_of_range(const char*) { stop(); }
void __throw_out_of_range_fmt(const char*, ...) { stop(); }
void __throw_runtime_error(const char*) { stop(); }
void __throw_range_error(const char*) { stop(); }
void __throw_overflow_error(const char*) { stop(); }
void __throw_underflow_error(const char*) { stop(); }
void __throw_bad_function_call() { stop(); }
} // namespace std

extern "C" void __cxa_pure_virtual() { stop(); }
extern "C" void __cxa_deleted_virtual() { stop(); }
