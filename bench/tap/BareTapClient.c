// The floor for `liftwright-device tap`: the same command line sent to the app's control socket
// by the least a program can do, connect, write, read one line. Exits 0 when the app said "ok".
//
//   bare_tap_client DEVICE_DIR ACTION
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: bare_tap_client DEVICE_DIR ACTION\n");
    return 2;
  }
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (snprintf(address.sun_path, sizeof address.sun_path, "%s/control.sock", argv[1]) >=
      (int)sizeof address.sun_path) {
    fprintf(stderr, "bare_tap_client: the device's path is too long\n");
    return 2;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("bare_tap_client: connect");
    return 1;
  }
  char line[256];
  int length = snprintf(line, sizeof line, "tap %s\n", argv[2]);
  if (length >= (int)sizeof line || write(fd, line, (size_t)length) != length) {
    perror("bare_tap_client: write");
    return 1;
  }
  char reply[4096];
  size_t got = 0;
  while (got < sizeof reply - 1) {
    ssize_t n = read(fd, reply + got, sizeof reply - 1 - got);
    if (n <= 0) break;
    got += (size_t)n;
    if (memchr(reply, '\n', got)) break;
  }
  reply[got] = '\0';
  close(fd);
  if (strncmp(reply, "ok", 2) != 0) {
    fprintf(stderr, "bare_tap_client: the app answered: %s\n", reply);
    return 1;
  }
  return 0;
}
