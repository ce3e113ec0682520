/*
 * Lists /dev/shm entries not starting with jack- while a JACK client is open.
 */
#include <jack/jack.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(){ jack_client_t*c=jack_client_open("xyzclient",JackNoStartServer,NULL); if(!c) return 1; system("ls /dev/shm | grep -v '^jack-'"); jack_client_close(c);}
