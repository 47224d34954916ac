// The sound system's status lines, which the program supplies, as the game prints them.

#include <audio/audio.h>

#include <cstdio>

void audio::log(const char* message) {
    printf("Audio: %s\n", message);
}
