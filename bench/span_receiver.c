/* An OTLP/HTTP receiver for benchmarks: it answers every post at once with {} and counts the
 * spans in it (the occurrences of "spanId":) without parsing, so that on a machine it shares
 * with the server it measures it takes as little of the processors as a receiver can. A
 * thread per connection (an exporter keeps one open); GET /spans answers the count so far.
 *
 * Usage: span_receiver; prints the port it bound on its first line. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_listener.h"

static atomic_ullong spans;

static const char kPattern[] = "\"spanId\":";

static int send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return -1;
    data += sent;
    size -= (size_t)sent;
  }
  return 0;
}

/* The spans of a whole body: each has one spanId. */
static unsigned long long count_spans(const char* data, size_t size) {
  unsigned long long count = 0;
  const size_t length = sizeof kPattern - 1;
  for (const char* at = data; (at = memmem(at, size - (size_t)(at - data), kPattern, length));
       at += length) {
    ++count;
  }
  return count;
}

static void* serve(void* argument) {
  int fd = (int)(long)argument;
  size_t capacity = 1 << 20, used = 0;
  char* buffer = malloc(capacity);
  for (;;) {
    char* end = used > 0 ? memmem(buffer, used, "\r\n\r\n", 4) : NULL;
    if (end == NULL) {
      if (used == capacity) break; /* headers that do not fit: not an exporter */
      ssize_t got = recv(fd, buffer + used, capacity - used, 0);
      if (got <= 0) break;
      used += (size_t)got;
      continue;
    }
    size_t head = (size_t)(end - buffer) + 4;
    size_t body = 0;
    for (char* line = buffer; line < end;
         line = (char*)memmem(line, (size_t)(end - line) + 2, "\r\n", 2) + 2) {
      if (strncasecmp(line, "content-length:", 15) == 0) body = strtoull(line + 15, NULL, 10);
    }
    int is_count = strncmp(buffer, "GET /spans", 10) == 0;
    if (head + body > capacity) {
      capacity = head + body;
      buffer = realloc(buffer, capacity);
    }
    while (used < head + body) {
      ssize_t got = recv(fd, buffer + used, head + body - used, 0);
      if (got <= 0) goto done;
      used += (size_t)got;
    }
    char answer[160];
    int size;
    if (is_count) {
      char count[32];
      int digits = snprintf(count, sizeof count, "%llu", atomic_load(&spans));
      size = snprintf(answer, sizeof answer,
                      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s",
                      digits, count);
    } else {
      atomic_fetch_add(&spans, count_spans(buffer + head, body));
      size = snprintf(answer, sizeof answer,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Content-Length: 2\r\n\r\n{}");
    }
    if (send_all(fd, answer, (size_t)size) != 0) break;
    memmove(buffer, buffer + head + body, used - head - body);
    used -= head + body;
  }
done:
  free(buffer);
  close(fd);
  return NULL;
}

int main(void) {
  int listener = listen_on_loopback("span_receiver");
  if (listener < 0) return 1;
  for (;;) {
    int connection = accept(listener, NULL, NULL);
    if (connection < 0) continue;
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, (void*)(long)connection) != 0) {
      close(connection);
      continue;
    }
    pthread_detach(thread);
  }
}
