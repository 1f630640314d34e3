/* The least a server can do for one request under the API server's framing: accept, read the
 * request once, write a fixed answer, close. No routing, parsing, limits or timeouts. It gives
 * bench/server a ceiling: on loopback with one connection per request, most of the work is
 * the kernel's and the load generator's, and no server answers faster than this one.
 *
 * Usage: minimal_server; prints the port it bound on its first line. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_listener.h"

static const char answer[] =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
    "Content-Length: 29\r\n\r\n{\"ok\":true,\"version\":\"0.1.0\"}";

int main(void) {
  int listener = listen_on_loopback("minimal_server");
  if (listener < 0) return 1;
  char buffer[8192];
  for (;;) {
    int connection = accept(listener, NULL, NULL);
    if (connection < 0) continue;
    if (recv(connection, buffer, sizeof buffer, 0) > 0) {
      send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL);
    }
    close(connection);
  }
}
