// A stand-in for a game on the simulated handheld: it holds /dev/fb0 open,
// as a game that draws on the screen does, and sleeps until it is killed.
// Its arguments are what a launcher gives a game (the path of a ROM, say);
// it reads none of them. It runs on the host directly, also beside emulated
// daemons, so that its /proc entries (command line, executable) are those a
// game on the handheld has.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

int main()
{
    if (open("/dev/fb0", O_RDONLY | O_CLOEXEC) < 0) {
        std::perror("stand-in game: /dev/fb0");
        return 1;
    }
    for (;;) {
        pause();
    }
}
