// Lets the cross compiler's C++ library headers, configured for glibc, build
// against musl. Included ahead of every C++ file of the armel tree by its
// -specs= file (scripts/setup.d/cross-musl-armel.sh).
//
// The shipped programs link nothing of the cross compiler's libstdc++.a
// (built against glibc), but its headers need the names below to compile:
// in C++20 <memory> brings in <ostream> and the mutex headers. The unit tests
// also link its streams and locales, and with them libstdcxx-musl*.c (their
// own -specs= file). musl keeps glibc's names for the locale and ctype entry
// points those call (__newlocale, __ctype_b_loc and the like, with glibc's
// table layout), so what is missing are the few names here and there.
#pragma GCC system_header
#include <locale.h>
#include <pthread.h>
#include <time.h>

// glibc's name of locale_t, used by the "gnu" locale model's headers.
typedef locale_t __locale_t;

// glibc's ctype classes: bits of the 16-bit entries of the table that
// __ctype_b_loc returns, which musl lays out as glibc does (little-endian:
// bits 0-7 in the high byte).
enum {
    _ISupper = 1 << 8,
    _ISlower = 1 << 9,
    _ISalpha = 1 << 10,
    _ISdigit = 1 << 11,
    _ISxdigit = 1 << 12,
    _ISspace = 1 << 13,
    _ISprint = 1 << 14,
    _ISgraph = 1 << 15,
    _ISblank = 1 << 0,
    _IScntrl = 1 << 1,
    _ISpunct = 1 << 2,
    _ISalnum = 1 << 3
};

// glibc 2.30's waits on a named clock, which the thread headers call; musl
// has only the CLOCK_REALTIME forms, so the deadline is moved onto that clock.
static inline struct timespec korvel_realtime_deadline(clockid_t clock,
                                                       const struct timespec* deadline)
{
    struct timespec now, real, out;
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long ns = (deadline->tv_sec - now.tv_sec) * 1000000000LL +
                   (deadline->tv_nsec - now.tv_nsec) + real.tv_sec * 1000000000LL + real.tv_nsec;
    out.tv_sec = (time_t)(ns / 1000000000LL);
    out.tv_nsec = (long)(ns % 1000000000LL);
    return out;
}

static inline int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                                         clockid_t clock, const struct timespec* deadline)
{
    struct timespec real = korvel_realtime_deadline(clock, deadline);
    return pthread_cond_timedwait(cond, mutex, &real);
}

static inline int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                          const struct timespec* deadline)
{
    struct timespec real = korvel_realtime_deadline(clock, deadline);
    return pthread_mutex_timedlock(mutex, &real);
}

static inline int pthread_rwlock_clockrdlock(pthread_rwlock_t* lock, clockid_t clock,
                                             const struct timespec* deadline)
{
    struct timespec real = korvel_realtime_deadline(clock, deadline);
    return pthread_rwlock_timedrdlock(lock, &real);
}

static inline int pthread_rwlock_clockwrlock(pthread_rwlock_t* lock, clockid_t clock,
                                             const struct timespec* deadline)
{
    struct timespec real = korvel_realtime_deadline(clock, deadline);
    return pthread_rwlock_timedwrlock(lock, &real);
}
