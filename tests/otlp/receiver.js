// A loopback OTLP/HTTP receiver for the tests: keeps every request's headers and parsed body,
// and answers as it is told: at once, with an error status, or never (it accepts the
// connection and stalls, as a hung collector does).
'use strict';

const http = require('node:http');

// mode: 'ok' (200 with an empty partial-success body), a number (that HTTP status), or
// 'stall'. Yields {url, requests, spans(), close()} once listening on an ephemeral port.
async function startReceiver(mode = 'ok') {
  const requests = [];
  const stalled = [];
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      requests.push({method: request.method, url: request.url, headers: request.headers, text,
                     body: JSON.parse(text), connection: request.socket.remotePort});
      if (mode === 'stall') {
        stalled.push(response);
        return;
      }
      const status = mode === 'ok' ? 200 : mode;
      response.writeHead(status, {'Content-Type': 'application/json'});
      response.end(status === 200 ? '{"partialSuccess":{}}' : '{"code":14}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    // Every span received, in order, with the service name of its resource.
    spans() {
      const all = [];
      for (const {body} of requests) {
        for (const resourceSpans of body.resourceSpans) {
          const service = resourceSpans.resource.attributes.find((a) => a.key === 'service.name');
          for (const scopeSpans of resourceSpans.scopeSpans) {
            for (const span of scopeSpans.spans) all.push({service: service.value.stringValue, ...span});
          }
        }
      }
      return all;
    },
    close() {
      for (const response of stalled) response.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

module.exports = {startReceiver};
