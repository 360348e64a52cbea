// Runs a program that can start no thread: no_threads PROGRAM [ARGUMENTS...]. Exits with 77 when
// the limit cannot be put in place.
#include "../NoNewThreads.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: no_threads PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    if (!testing_threads::forbidNewThreads()) {
        std::fprintf(stderr, "no_threads: this kernel takes no seccomp filter\n");
        return 77;
    }
    execv(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
