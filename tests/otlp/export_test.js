// OpenTelemetry export end to end: `pellix run` and `pellix serve` with OTEL_EXPORTER_OTLP_ENDPOINT
// set post OTLP/HTTP JSON, through real libcurl, to a loopback receiver started here. The spans are
// compared field by field with what the official OpenTelemetry JavaScript SDK encodes for the
// same spans (built with @opentelemetry/sdk-trace-base, serialised by @opentelemetry/
// otlp-transformer's JSON serializer). Receivers that fail, refuse or never answer cost spans,
// which are counted, and never the time of a flow.
//
//   node export_test.js PELLIX_BINARY
'use strict';

const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {test, before, after} = require('node:test');

const api = require('@opentelemetry/api');
const {BasicTracerProvider, InMemorySpanExporter, SimpleSpanProcessor} =
    require('@opentelemetry/sdk-trace-base');
const {resourceFromAttributes} = require('@opentelemetry/resources');
const {JsonTraceSerializer} = require('@opentelemetry/otlp-transformer');

const {startReceiver} = require('./receiver.js');

const kPellix = process.argv[2];
const kKey = 'sk-otlp-export-test-secret-9137';
const kOpenAiAnswer =
    fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'providers', 'openai-ok.json'));

const kProgram = `app "Tea shop"
agent helper uses "gpt-4o-mini":
  can reason
  rules:
    never guess
  job greet given name:
    return reason about name
flow main:
  run helper greet "Ann"
  return summarize "tea"
`;

// Each flow request makes one pretended call, so a thousand of them take a few seconds.
const kServedProgram = `app "Tea shop"
flow greet given name:
  pretend:
    x = summarize name
  return "hi {name}"
`;

// An OpenAI stand-in: answers every call with the documented answer.
function startProvider() {
  const server = http.createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      response.writeHead(200, {'content-type': 'application/json'});
      response.end(kOpenAiAnswer);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((done) => server.close(done)),
  })));
}

function environment(extra) {
  return {
    PATH: process.env.PATH,
    OPENAI_API_KEY: kKey,
    OPENAI_BASE_URL: provider.url,
    PELLIX_AI_RETRY_DELAY_MS: '1',
    ...extra,
  };
}

// Starts pellix in a fresh folder holding `program` as app.plx.
function startPellix(args, program, extra) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pellix-otlp-'));
  fs.writeFileSync(path.join(folder, 'app.plx'), program);
  const child = spawn(kPellix, args, {
    cwd: folder,
    env: {HOME: folder, ...environment(extra)},
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const result = {child, out: '', err: '', started: Date.now()};
  child.stdout.setEncoding('utf8').on('data', (chunk) => (result.out += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (result.err += chunk));
  result.ended = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('close', (status) => {
      fs.rmSync(folder, {recursive: true, force: true});
      result.status = status;
      result.elapsed = Date.now() - result.started;
      resolve(result);
    });
  });
  return result;
}

function runPellix(program, extra) {
  return startPellix(['run', 'app.plx', 'main'], program, extra).ended;
}

// Output with the run's time masked: it differs from run to run.
function masked(out) {
  return out.replace(/time: +\d+ms/, 'time: #ms');
}

// The value an attribute of the wire form stands for, as a JavaScript value.
function plain(value) {
  if ('stringValue' in value) return value.stringValue;
  if ('intValue' in value) return Number(value.intValue);
  if ('doubleValue' in value) return value.doubleValue;
  if ('boolValue' in value) return value.boolValue;
  throw new Error(`unexpected value ${JSON.stringify(value)}`);
}

function hrTime(nanos) {
  const whole = BigInt(nanos);
  return [Number(whole / 1000000000n), Number(whole % 1000000000n)];
}

// The same spans, made and encoded by the OpenTelemetry SDK: ids are handed out in the order
// pellix gave them, times and attributes are copied from what pellix sent.
function sdkEncoding(received, serviceName) {
  let pending;  // the span about to be made, whose ids the SDK is handed
  const idGenerator = {
    generateTraceId: () => pending.traceId,
    generateSpanId: () => pending.spanId,
  };
  const memory = new InMemorySpanExporter();
  const sdk = new BasicTracerProvider({
    resource: resourceFromAttributes({'service.name': serviceName}),
    idGenerator,
    spanProcessors: [new SimpleSpanProcessor(memory)],
  });
  const tracer = sdk.getTracer('pellix');
  for (const span of received) {
    let parent = api.ROOT_CONTEXT;
    if (span.parentSpanId) {
      parent = api.trace.setSpanContext(api.ROOT_CONTEXT, {
        traceId: span.traceId, spanId: span.parentSpanId, traceFlags: 1, isRemote: false});
    }
    pending = span;
    const attributes = {};
    for (const {key, value} of span.attributes) attributes[key] = plain(value);
    const made = tracer.startSpan(span.name, {
      // A model call is a client of its provider; a run is work inside this process.
      kind: span.name.startsWith('chat ') ? api.SpanKind.CLIENT : api.SpanKind.INTERNAL,
      attributes,
      startTime: hrTime(span.startTimeUnixNano),
    }, parent);
    if (span.status.code !== 0) made.setStatus({code: span.status.code, message: span.status.message});
    made.end(hrTime(span.endTimeUnixNano));
  }
  return JSON.parse(Buffer.from(JsonTraceSerializer.serializeRequest(memory.getFinishedSpans())));
}

// The two ways the SDK's JSON differs from OTLP's JSON mapping, each checked here and then
// set aside: 64-bit integers, which the mapping writes as decimal strings (the SDK writes
// numbers), and doubles with whole values, which JavaScript cannot tell from integers.
function normalisedAttributes(ours, theirs) {
  assert.equal(ours.length, theirs.length);
  return ours.map((attribute, i) => {
    const other = theirs[i].value;
    if ('intValue' in attribute.value) {
      assert.match(attribute.value.intValue, /^-?\d+$/, `${attribute.key} is a decimal string`);
      assert.equal(typeof other.intValue, 'number');
      assert.equal(Number(attribute.value.intValue), other.intValue);
      return {key: attribute.key, value: other};
    }
    if ('doubleValue' in attribute.value && Number.isInteger(attribute.value.doubleValue)) {
      assert.equal(other.intValue, attribute.value.doubleValue);
      return {key: attribute.key, value: other};
    }
    return attribute;
  });
}

let provider;
before(async () => {
  provider = await startProvider();
});
after(() => provider.close());

test('the spans of a run are encoded as the OpenTelemetry SDK encodes them', async () => {
  const receiver = await startReceiver();
  try {
    const result = await runPellix(kProgram, {
      OTEL_EXPORTER_OTLP_ENDPOINT: receiver.url + '/',
      OTEL_EXPORTER_OTLP_HEADERS: 'Authorization=Basic%20cGs6c2s%3D,x-team=tea',
      OTEL_INSTRUMENTATION_GENAI_CAPTURE_MESSAGE_CONTENT: 'true',
    });
    assert.equal(result.status, 0, result.out + result.err);
    assert.equal(result.err, '');
    assert.equal(receiver.requests.length, 1, 'a run sends one batch at its end');
    const [request] = receiver.requests;
    assert.equal(request.method, 'POST');
    assert.equal(request.url, '/v1/traces');
    assert.equal(request.headers['content-type'], 'application/json');
    assert.equal(request.headers.authorization, 'Basic cGs6c2s=');
    assert.equal(request.headers['x-team'], 'tea');
    assert.ok(!request.text.includes(kKey), 'the key went out');
    assert.ok(!/Bearer/.test(request.text), 'a provider header went out');

    const ours = request.body;
    const received = ours.resourceSpans[0].scopeSpans[0].spans;
    assert.deepEqual(received.map((span) => span.name),
                     ['chat gpt-4o-mini', 'job helper.greet', 'chat gpt-4o-mini', 'flow main']);
    const theirs = sdkEncoding(received, 'Tea shop');
    const theirSpans = theirs.resourceSpans[0].scopeSpans[0].spans;
    // The SDK ends spans in the order given, as pellix does, so the lists line up.
    for (let i = 0; i < received.length; ++i) {
      const span = {...received[i]};
      span.attributes = normalisedAttributes(span.attributes, theirSpans[i].attributes);
      assert.deepEqual(span, theirSpans[i], `span ${i} (${span.name})`);
    }
    const withoutSpans = (body) => ({...body, resourceSpans: body.resourceSpans.map((r) => ({
      ...r, scopeSpans: r.scopeSpans.map((s) => ({...s, spans: []}))}))});
    assert.deepEqual(withoutSpans(ours), withoutSpans(theirs));

    // What the GenAI conventions ask of a call, as sent.
    const call = Object.fromEntries(received[0].attributes.map(({key, value}) => [key, plain(value)]));
    assert.equal(call['gen_ai.operation.name'], 'chat');
    assert.equal(call['gen_ai.provider.name'], 'openai');
    assert.equal(call['gen_ai.request.model'], 'gpt-4o-mini');
    assert.equal(call['gen_ai.usage.input_tokens'], 1000);
    assert.equal(call['gen_ai.usage.output_tokens'], 2000);
    assert.equal(call['server.address'], '127.0.0.1');
    assert.equal(call['gen_ai.agent.name'], 'helper');
    assert.equal(typeof call['pellix.cost_usd'], 'number');
    assert.deepEqual(JSON.parse(call['gen_ai.input.messages']),
                     [{role: 'user', parts: [{type: 'text', content: 'About: Ann\n'}]}]);
    assert.equal(received[0].parentSpanId, received[1].spanId);
    assert.equal(received[1].parentSpanId, received[3].spanId);
    assert.equal(received[3].parentSpanId, undefined);
    assert.ok(received.every((span) => span.traceId === received[3].traceId));
  } finally {
    await receiver.close();
  }
});

test('prompts and answers stay home unless asked for, and output is as without export', async () => {
  const receiver = await startReceiver();
  try {
    const exported = await runPellix(kProgram, {OTEL_EXPORTER_OTLP_ENDPOINT: receiver.url});
    const plainRun = await runPellix(kProgram, {});
    assert.equal(masked(exported.out), masked(plainRun.out));
    assert.equal(exported.err, plainRun.err);
    assert.equal(exported.status, plainRun.status);
    const keys = receiver.spans().flatMap((span) => span.attributes.map(({key}) => key));
    assert.ok(keys.includes('gen_ai.usage.input_tokens'));
    for (const content of ['gen_ai.input.messages', 'gen_ai.output.messages', 'gen_ai.system_instructions']) {
      assert.ok(!keys.includes(content), `${content} was sent`);
    }
  } finally {
    await receiver.close();
  }
});

// A receiver that refuses, is not there or never answers: the run prints what it prints
// without export, ends within the flush limit and says how many spans were lost and why.
test('spans a receiver does not take are counted and reported at the end', async () => {
  const refusing = await startReceiver(503);
  const stalled = await startReceiver('stall');
  const gone = await startReceiver();
  const goneUrl = gone.url;
  await gone.close();
  const cases = [
    // A password written into the endpoint stays out of the message.
    [refusing.url.replace('//', '//team:s3cret@'), `(${refusing.url}/v1/traces answered HTTP 503)`],
    [stalled.url, `(no answer from ${stalled.url}/v1/traces within 2 s of the end)`],
    [goneUrl, 'Failed to connect'],
  ];
  try {
    const plainRun = await runPellix(kProgram, {});
    for (const [url, reason] of cases) {
      const result = await runPellix(kProgram, {OTEL_EXPORTER_OTLP_ENDPOINT: url});
      assert.equal(masked(result.out), masked(plainRun.out), url);
      assert.equal(result.status, 0, url);
      assert.ok(result.err.startsWith('  warning: OpenTelemetry: 4 spans dropped ('), result.err);
      assert.ok(result.err.includes(reason), result.err);
      assert.ok(!result.err.includes('s3cret'), result.err);
      assert.ok(result.err.endsWith(')\n') && result.err.split('\n').length === 2, result.err);
      assert.ok(result.elapsed < 5000, `${url} held the run ${result.elapsed} ms`);
    }
  } finally {
    await refusing.close();
    await stalled.close();
  }
});

test('a variable that cannot be used stops the command with its name and the fix', async () => {
  const result = await runPellix(kProgram, {OTEL_EXPORTER_OTLP_ENDPOINT: 'localhost:4318'});
  assert.equal(result.status, 1);
  assert.equal(result.out, '');
  assert.equal(result.err, '\n  error: OTEL_EXPORTER_OTLP_ENDPOINT must be an http:// or ' +
                           'https:// URL, not "localhost:4318"\n\n');
});

// Serves kServedProgram; yields {port, process} once it listens.
async function serve(extra) {
  const served = startPellix(['serve', 'app.plx', '--port', '0'], kServedProgram, extra);
  for (let tries = 0; tries < 200 && !/localhost:(\d+)/.test(served.out); ++tries) {
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  const port = Number(/localhost:(\d+)/.exec(served.out)[1]);
  return {port, served};
}

// Posts `count` flow requests, `concurrency` at a time; yields each one's milliseconds.
async function greet(port, count, concurrency) {
  const agent = new http.Agent({keepAlive: true, maxSockets: concurrency});
  const times = [];
  let next = 0;
  async function worker() {
    while (next < count) {
      const body = JSON.stringify({name: `guest ${next++}`});
      const started = performance.now();
      const status = await new Promise((resolve, reject) => {
        const request = http.request({host: '127.0.0.1', port, path: '/api/greet', method: 'POST', agent,
                                      headers: {'content-type': 'application/json', 'content-length': body.length}},
                                     (response) => { response.resume(); response.on('end', () => resolve(response.statusCode)); });
        request.on('error', reject);
        request.end(body);
      });
      assert.equal(status, 200);
      times.push(performance.now() - started);
    }
  }
  await Promise.all(Array.from({length: concurrency}, worker));
  agent.destroy();
  return times;
}

test('a thousand served flow requests make a thousand root spans, none dropped', async () => {
  const receiver = await startReceiver();
  try {
    // Batches of 100 make twenty posts at least.
    const {port, served} = await serve({OTEL_EXPORTER_OTLP_ENDPOINT: receiver.url,
                                        OTEL_BSP_MAX_EXPORT_BATCH_SIZE: '100'});
    await greet(port, 1000, 8);
    served.child.kill('SIGTERM');
    const result = await served.ended;
    assert.equal(result.err, '', 'no span was dropped');
    const spans = receiver.spans();
    const roots = spans.filter((span) => span.parentSpanId === undefined);
    assert.equal(roots.length, 1000);
    assert.ok(roots.every((span) => span.name === 'flow greet' && span.service === 'Tea shop'));
    assert.equal(new Set(roots.map((span) => span.traceId)).size, 1000, 'a trace per request');
    const rootOf = new Map(roots.map((span) => [span.spanId, span]));
    const calls = spans.filter((span) => span.parentSpanId !== undefined);
    assert.equal(calls.length, 1000);
    for (const call of calls) {
      const root = rootOf.get(call.parentSpanId);
      assert.ok(root, `${call.spanId} has no parent among the roots`);
      assert.equal(call.traceId, root.traceId);
      assert.equal(call.name, 'chat pretend');
    }
    assert.ok(receiver.requests.length >= 20 && receiver.requests.length < 100,
              `${receiver.requests.length} posts for 2000 spans`);
    // The posts share one connection: one a batch would cost a busy server a handshake each.
    const connections = new Set(receiver.requests.map((request) => request.connection));
    assert.equal(connections.size, 1,
                 `${receiver.requests.length} posts on ${connections.size} connections`);
  } finally {
    await receiver.close();
  }
});

test('the sampler keeps whole traces in the share asked for, and always_off sends nothing', async () => {
  const receiver = await startReceiver();
  try {
    const off = await runPellix(kProgram, {OTEL_EXPORTER_OTLP_ENDPOINT: receiver.url,
                                           OTEL_TRACES_SAMPLER: 'always_off'});
    assert.equal(off.status, 0);
    assert.equal(off.err, '');
    assert.equal(receiver.requests.length, 0);

    const {port, served} = await serve({OTEL_EXPORTER_OTLP_ENDPOINT: receiver.url,
                                        OTEL_TRACES_SAMPLER: 'parentbased_traceidratio',
                                        OTEL_TRACES_SAMPLER_ARG: '0.5'});
    await greet(port, 400, 8);
    served.child.kill('SIGTERM');
    assert.equal((await served.ended).err, '');
    const spans = receiver.spans();
    const roots = spans.filter((span) => span.parentSpanId === undefined);
    assert.ok(roots.length > 120 && roots.length < 280, `${roots.length} of 400 traces sent`);
    const sent = new Set(roots.map((span) => span.spanId));
    const calls = spans.filter((span) => span.parentSpanId !== undefined);
    assert.equal(calls.length, roots.length, 'a trace went out in part');
    assert.ok(calls.every((call) => sent.has(call.parentSpanId)), 'a call went out without its flow');
  } finally {
    await receiver.close();
  }
});

// The exporter posts a partial batch after a second and gives up on a receiver after ten, so
// a request held up by the stalled post would take seconds; the bound leaves room for a slow,
// shared machine and the sanitizer build.
test('a receiver that never answers holds up no served request', async () => {
  const receiver = await startReceiver('stall');
  try {
    const {port, served} = await serve({OTEL_EXPORTER_OTLP_ENDPOINT: receiver.url});
    const times = await greet(port, 300, 4);
    await new Promise((resolve) => setTimeout(resolve, 1200));  // the first post is now stalled
    times.push(...await greet(port, 300, 4));
    const slowest = Math.max(...times);
    assert.ok(slowest < 2000, `the slowest request took ${slowest} ms`);
    served.child.kill('SIGTERM');
    const result = await served.ended;
    assert.match(result.err, /^  warning: OpenTelemetry: \d+ spans dropped \(no answer from .* within 2 s of the end\)\n$/);
  } finally {
    await receiver.close();
  }
});
