// Linked into the test programs of the static cross builds only. libgtest's
// result streaming, which these tests never turn on, calls getaddrinfo, and
// glibc warns at every static link that pulls its resolver in (it needs the
// shared NSS modules at run time). These definitions take the resolver's
// place, so the link stays warning-free; they resolve no name.
#include <netdb.h>

// Results: EAI_FAIL, with *result null.
extern "C" int getaddrinfo(const char* /*node*/, const char* /*service*/, const addrinfo* /*hints*/,
                           addrinfo** result)
{
    *result = nullptr;
    return EAI_FAIL;
}

// Nothing is ever allocated by getaddrinfo above.
extern "C" void freeaddrinfo(addrinfo* /*list*/) noexcept {}
