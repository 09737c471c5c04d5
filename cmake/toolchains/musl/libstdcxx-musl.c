/* glibc names that the cross compiler's libstdc++.a refers to and musl
 * lacks, one object file each (see libstdcxx-musl-random.c). Linked after
 * musl's libc.a (the -specs= file's lib entry), so a program pulls in a name
 * only when it pulls in the libstdc++ code that needs it. */

/* glibc sets this while the process has one thread, letting libstdc++ skip
 * atomic reference counts. 0 always takes the atomic path, which is right
 * whatever the number of threads. The daemons pull it in with the C++
 * runtime's exception support. */
char __libc_single_threaded = 0;
