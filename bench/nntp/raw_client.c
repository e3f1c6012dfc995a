/* The yardstick for the nntpcli bench: a minimal NNTP client that sends the
 * given commands one at a time and only reads each reply up to its end,
 * with a large buffer and no parsing beyond finding the terminator.
 *
 *   nntp_raw_client [--no-quickack] [--read-size BYTES] HOST PORT "COMMAND" ["COMMAND" ...]
 *
 * It re-arms TCP_QUICKACK after every read so that delayed ACKs do not stall
 * a server that leaves Nagle on; --no-quickack leaves that out, to show the
 * stall. --read-size sets its buffer, and so the largest read (default 64 KiB).
 * Exits 1 on any error reply or I/O failure. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static char *buf;
static size_t cap = 1 << 16; /* size of buf */
static size_t have;          /* bytes in buf */
static long long total;
static int quickack = 1;

static int fill(int fd) {
  ssize_t n = recv(fd, buf + have, cap - have, 0);
  if (n <= 0) return -1;
  if (quickack) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
  }
  have += (size_t)n;
  total += n;
  return 0;
}

/* Reads one status line; returns its code. */
static int status_line(int fd) {
  for (;;) {
    char *e = memchr(buf, '\n', have);
    if (e) {
      int code = atoi(buf);
      size_t used = (size_t)(e - buf) + 1;
      memmove(buf, buf + used, have - used);
      have -= used;
      return code;
    }
    if (have == cap || fill(fd) < 0) return -1;
  }
}

/* Skips data up to and including the line ".". */
static int skip_data(int fd) {
  /* The terminator may follow the status line directly. */
  int at_line_start = 1;
  for (;;) {
    size_t i = 0;
    while (i < have) {
      if (at_line_start && have - i >= 3 && buf[i] == '.' && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
        memmove(buf, buf + i + 3, have - i - 3);
        have -= i + 3;
        return 0;
      }
      if (at_line_start && have - i < 3 && buf[i] == '.') break; /* need more bytes */
      char *nl = memchr(buf + i, '\n', have - i);
      if (!nl) {
        i = have;
        at_line_start = 0;
        break;
      }
      i = (size_t)(nl - buf) + 1;
      at_line_start = 1;
    }
    /* Keep only an undecided tail. */
    memmove(buf, buf + i, have - i);
    have -= i;
    if (fill(fd) < 0) return -1;
  }
}

int main(int argc, char **argv) {
  for (;;) {
    if (argc > 1 && strcmp(argv[1], "--no-quickack") == 0) {
      quickack = 0;
      ++argv;
      --argc;
    } else if (argc > 2 && strcmp(argv[1], "--read-size") == 0) {
      long n = atol(argv[2]);
      if (n < 512) return 2; /* a status line must fit */
      cap = (size_t)n;
      argv += 2;
      argc -= 2;
    } else {
      break;
    }
  }
  if (argc < 4) {
    fprintf(stderr, "usage: %s [--no-quickack] [--read-size BYTES] HOST PORT COMMAND...\n", argv[0]);
    return 2;
  }
  buf = malloc(cap);
  if (!buf) return 1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)atoi(argv[2]));
  if (inet_pton(AF_INET, argv[1], &a.sin_addr) != 1) return 2;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
    perror("connect");
    return 1;
  }
  int code = status_line(fd);
  if (code != 200 && code != 201) return 1;
  char line[1024];
  for (int i = 3; i < argc; ++i) {
    int n = snprintf(line, sizeof line, "%s\r\n", argv[i]);
    if (n < 0 || (size_t)n >= sizeof line || send(fd, line, (size_t)n, 0) != n) return 1;
    code = status_line(fd);
    if (code < 0) return 1;
    if (code == 215 || code == 220 || code == 221 || code == 222 || code == 224 || code == 230 || code == 231) {
      if (skip_data(fd) < 0) return 1;
    } else if (code >= 400) {
      fprintf(stderr, "%s: %d\n", argv[i], code);
      return 1;
    }
  }
  send(fd, "QUIT\r\n", 6, 0);
  status_line(fd);
  close(fd);
  fprintf(stderr, "%lld bytes received\n", total);
  return 0;
}
