/* glibc names that the cross compiler's libstdc++.a refers to and musl
 * lacks, one object file each (see libstdcxx-musl-random.c). Linked into
 * the unit tests after the C++ library (libstdcxx-musl.specs), so a program
 * pulls in a name only when it pulls in the libstdc++ code that needs it. */

/* glibc sets this while the process has one thread, letting libstdc++ skip
 * atomic reference counts. 0 always takes the atomic path, which is right
 * whatever the number of threads. */
char __libc_single_threaded = 0;
