// Drives `pellix lsp` over pipes through vscode-jsonrpc and vscode-languageserver-protocol, the
// protocol library of the most used editor: fixtures in fixtures/ mark cursor positions as
// ⟦name⟧, and each case's answer is compared with the expected one by partial JSON match.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const rpc = require('vscode-jsonrpc/node');
const protocol = require('vscode-languageserver-protocol');

const pellix = process.argv[2];
const fixtures = path.join(__dirname, 'fixtures');

// A fixture's text without its markers, and each marker's position.
function readFixture(name) {
  const marked = fs.readFileSync(path.join(fixtures, name), 'utf8');
  const markers = {};
  const lines = marked.split('\n').map((line, lineNumber) => {
    let out = '';
    let rest = line;
    for (;;) {
      const open = rest.indexOf('\u27e6');
      if (open < 0) break;
      const close = rest.indexOf('\u27e7', open);
      out += rest.slice(0, open);
      markers[rest.slice(open + 1, close)] = { line: lineNumber, character: out.length };
      rest = rest.slice(close + 1);
    }
    return out + rest;
  });
  return { text: lines.join('\n'), markers, uri: 'file:///fixtures/' + name };
}

// Whether `actual` holds everything `expected` says: objects by their listed keys, arrays
// element by element with equal lengths, {$contains: [...]} as items found anywhere in an
// array, {$not: [...]} as items found nowhere, and other values as equal.
function partialMatch(actual, expected, where = '$') {
  if (expected && typeof expected === 'object' && '$contains' in expected) {
    assert.ok(Array.isArray(actual), `${where}: not a list: ${JSON.stringify(actual)}`);
    for (const item of expected.$contains) {
      const found = actual.some((candidate) => {
        try { partialMatch(candidate, item, where); return true; } catch { return false; }
      });
      assert.ok(found, `${where}: no item like ${JSON.stringify(item)}`);
    }
    for (const item of expected.$not || []) {
      const found = actual.some((candidate) => {
        try { partialMatch(candidate, item, where); return true; } catch { return false; }
      });
      assert.ok(!found, `${where}: an item like ${JSON.stringify(item)}`);
    }
    return;
  }
  if (Array.isArray(expected)) {
    assert.ok(Array.isArray(actual), `${where}: not a list: ${JSON.stringify(actual)}`);
    assert.strictEqual(actual.length, expected.length, `${where}: ${JSON.stringify(actual)}`);
    expected.forEach((item, i) => partialMatch(actual[i], item, `${where}[${i}]`));
    return;
  }
  if (expected && typeof expected === 'object') {
    assert.ok(actual && typeof actual === 'object', `${where}: ${JSON.stringify(actual)}`);
    for (const key of Object.keys(expected)) partialMatch(actual[key], expected[key], `${where}.${key}`);
    return;
  }
  if (typeof expected === 'string' && expected.startsWith('~')) {
    assert.ok(typeof actual === 'string' && actual.includes(expected.slice(1)),
              `${where}: ${JSON.stringify(actual)} lacks ${expected.slice(1)}`);
    return;
  }
  assert.deepStrictEqual(actual, expected, where);
}

// A server process with its connection; diagnostics collected by document.
function startServer() {
  const child = spawn(pellix, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const connection = rpc.createMessageConnection(
      new rpc.StreamMessageReader(child.stdout), new rpc.StreamMessageWriter(child.stdin));
  const diagnostics = new Map();
  const waiting = new Map();
  connection.onNotification(protocol.PublishDiagnosticsNotification.type, (params) => {
    diagnostics.set(params.uri, params.diagnostics);
    (waiting.get(params.uri) || []).forEach((resolve) => resolve(params.diagnostics));
    waiting.delete(params.uri);
  });
  connection.listen();
  const nextDiagnostics = (uri) =>
    new Promise((resolve) => waiting.set(uri, [...(waiting.get(uri) || []), resolve]));
  return { child, connection, diagnostics, nextDiagnostics };
}

async function open(server, fixture) {
  const published = server.nextDiagnostics(fixture.uri);
  await server.connection.sendNotification(protocol.DidOpenTextDocumentNotification.type, {
    textDocument: { uri: fixture.uri, languageId: 'pellix', version: 1, text: fixture.text },
  });
  return published;
}

const range = (line, character, endLine, endCharacter) =>
  ({ start: { line, character }, end: { line: endLine, character: endCharacter } });

test('pellix lsp', async (t) => {
  const server = startServer();
  const { connection } = server;
  const init = await connection.sendRequest(protocol.InitializeRequest.type,
                                            { processId: null, rootUri: null, capabilities: {} });
  partialMatch(init, { capabilities: { hoverProvider: true, textDocumentSync: { change: 2 },
                                       renameProvider: true, foldingRangeProvider: true } });
  await connection.sendNotification(protocol.InitializedNotification.type, {});

  const desk = readFixture('desk.plx');
  const m = desk.markers;
  await t.test('a valid program has no diagnostics', async () => {
    assert.deepStrictEqual(await open(server, desk), []);
  });

  const at = (marker) => ({ textDocument: { uri: desk.uri }, position: m[marker] });
  const cases = [
    ['hover on a function call shows its declaration', protocol.HoverRequest.type, at('call'),
     { contents: { kind: 'markdown', value: '~to priority_of given words' } }],
    ['hover on a record lists its fields with types', protocol.HoverRequest.type, at('record'),
     { contents: { value: '~subject is text, required \u00b7 body is long text' } }],
    ['hover on an agent shows its model and jobs', protocol.HoverRequest.type, at('member'),
     { contents: { value: '~uses "claude-sonnet-4-6"' } }],
    ['hover on a choice list shows its values', protocol.HoverRequest.type, at('choices'),
     { contents: { value: '~"low", "normal", "urgent"' } }],
    ['hover on a keyword says what it does', protocol.HoverRequest.type, at('keyword'),
     { contents: { value: '`return`: Ends the block it stands in with a value.' } }],
    ['definition of a call is the function', protocol.DefinitionRequest.type, at('call'),
     { uri: desk.uri, range: range(m.function.line, 3, m.function.line, 14) }],
    ['definition of a team member is the agent', protocol.DefinitionRequest.type, at('member'),
     { range: { start: m.agent } }],
    ['definition of a field after a dot is the field', protocol.DefinitionRequest.type,
     at('field_use'), { range: { start: { line: m.field.line + 1, character: 2 } } }],
    ['definition of a variable is its first assignment', protocol.DefinitionRequest.type,
     at('variable_use'), { range: { start: m.variable } }],
    ['references of a parameter stay inside its function', protocol.ReferencesRequest.type,
     { ...at('parameter'), context: { includeDeclaration: true } },
     [{ range: { start: m.parameter } }, { range: { start: m.parameter_use } }]],
    ['references of a function include every call', protocol.ReferencesRequest.type,
     { ...at('function'), context: { includeDeclaration: false } },
     [{ range: { start: m.call } }, { range: { start: { line: m.call.line + 5 } } }]],
    ['completion after a dot offers the fields', protocol.CompletionRequest.type, at('field_use'),
     { $contains: [{ label: 'subject', detail: 'field of Ticket' }], $not: [{ label: 'flow' }] }],
    ['completion in a body offers names, keywords and choice values',
     protocol.CompletionRequest.type, at('keyword'),
     { $contains: [{ label: 'priority_of' }, { label: 'level' }, { label: 'return' },
                   { label: '"urgent"', detail: 'choice of Priority' }],
       $not: [{ label: 'mood' }, { label: 'words' }] }],
    ['rename changes every reference', protocol.RenameRequest.type,
     { ...at('call'), newName: 'rank' },
     { changes: { [desk.uri]: [{ newText: 'rank', range: { start: { line: m.function.line } } },
                              { newText: 'rank' }, { newText: 'rank' }] } }],
    ['document symbols give the outline', protocol.DocumentSymbolRequest.type,
     { textDocument: { uri: desk.uri } },
     [{ name: 'Support Desk' }, { name: 'Priority' },
      { name: 'Ticket', children: [{ name: 'subject' }, { name: 'body' }, { name: 'priority' }] },
      { name: 'classifier', children: [{ name: 'classify' }] },
      { name: 'responder', children: [{ name: 'reply' }] }, { name: 'desk' },
      { name: 'priority_of' }, { name: 'triage' }, { name: 'test_words' }]],
    ['workspace symbols find names by part', protocol.WorkspaceSymbolRequest.type,
     { query: 'PRIOR' },
     [{ name: 'Priority' }, { name: 'priority', containerName: 'Ticket' }, { name: 'priority_of' }]],
    ['folding ranges cover each block', protocol.FoldingRangeRequest.type,
     { textDocument: { uri: desk.uri } },
     { $contains: [{ startLine: m.record.line, endLine: m.record.line + 3 },
                   { startLine: m.function.line, endLine: m.function.line + 3 }] }],
  ];
  for (const [name, type, params, expected] of cases) {
    await t.test(name, async () => partialMatch(await connection.sendRequest(type, params), expected));
  }

  await t.test('rename refuses reserved words and clashes', async () => {
    for (const [newName, message] of [['flow', '"flow" is a reserved word; pick another name'],
                                      ['triage', '"triage" is already the name of flow triage'],
                                      ['2x', '~is not a name']]) {
      await assert.rejects(connection.sendRequest(protocol.RenameRequest.type,
                                                  { ...at('call'), newName }),
                           (error) => { partialMatch(error.message, message); return true; });
    }
  });

  await t.test('semantic tokens classify names by what they name', async () => {
    const { data } = await connection.sendRequest(protocol.SemanticTokensRequest.type,
                                                  { textDocument: { uri: desk.uri } });
    const legend = init.capabilities.semanticTokensProvider.legend.tokenTypes;
    const tokens = [];
    for (let i = 0, line = 0, character = 0; i < data.length; i += 5) {
      line += data[i];
      character = data[i] === 0 ? character + data[i + 1] : data[i + 1];
      tokens.push({ line, character, length: data[i + 2], type: legend[data[i + 3]] });
    }
    partialMatch(tokens, { $contains: [
      { ...m.record, length: 6, type: 'class' }, { ...m.call, type: 'function' },
      { ...m.parameter_use, type: 'parameter' }, { ...m.field, type: 'property' },
      { line: 0, character: 0, length: 3, type: 'keyword' }] });
  });

  await t.test('formatting gives the canonical layout as one edit', async () => {
    const uri = 'file:///fixtures/untidy.plx';
    await open(server, { uri, text: 'flow a:\n    x=1+2\n' });
    const edits = await connection.sendRequest(protocol.DocumentFormattingRequest.type,
                                               { textDocument: { uri }, options: { tabSize: 2, insertSpaces: true } });
    partialMatch(edits, [{ newText: 'flow a:\n  x = 1 + 2\n', range: range(0, 0, 2, 0) }]);
  });

  await t.test('edits update the diagnostics, in full and in part', async () => {
    const broken = readFixture('broken.plx');
    const first = await open(server, broken);
    partialMatch(first, [{ severity: 2, message: '~agent "idle" has no model specified',
                           range: range(3, 6, 3, 10) },
                         { severity: 2, message: '~agent "idle" has no jobs' }]);
    const incremental = server.nextDiagnostics(broken.uri);
    await connection.sendNotification(protocol.DidChangeTextDocumentNotification.type, {
      textDocument: { uri: broken.uri, version: 2 },
      contentChanges: [{ range: range(1, 10, 1, 14), text: '"open' }],
    });
    partialMatch(await incremental, [{ severity: 1, message: 'unterminated string',
                                       range: { start: { line: 1, character: 10 } } }]);
    const full = server.nextDiagnostics(broken.uri);
    await connection.sendNotification(protocol.DidChangeTextDocumentNotification.type, {
      textDocument: { uri: broken.uri, version: 3 },
      contentChanges: [{ text: 'flow a:\nx = 1\n' }],
    });
    partialMatch(await full, [{ message: 'expected indented block', range: { start: { line: 1 } } }]);
  });

  await t.test('requests of the wrong shape get errors and the server goes on', async () => {
    await assert.rejects(connection.sendRequest('textDocument/hover', { textDocument: 5 }),
                         (error) => error.code === -32602);
    await assert.rejects(connection.sendRequest('pellix/none', {}), (error) => error.code === -32601);
    await assert.rejects(connection.sendRequest(protocol.HoverRequest.type,
                                                { textDocument: { uri: 'file:///none.plx' },
                                                  position: { line: 0, character: 0 } }),
                         (error) => error.code === -32803);
  });

  await connection.sendRequest(protocol.ShutdownRequest.type);
  const exited = new Promise((resolve) => server.child.on('exit', resolve));
  await connection.sendNotification(protocol.ExitNotification.type);
  assert.strictEqual(await exited, 0);
  connection.dispose();
});

test('pellix lsp answers malformed frames with JSON-RPC errors', async () => {
  const child = spawn(pellix, ['lsp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  const frame = (body) => `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
  child.stdin.write(frame('{"jsonrpc":"2.0","id":1,'));
  child.stdin.write('Content-Type: x\r\n\r\n');
  child.stdin.write(frame('[1,2]'));
  child.stdin.write(frame('{"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":{}}'));
  child.stdin.end();
  const status = await new Promise((resolve) => child.on('exit', resolve));
  const bodies = output.split(/Content-Length: \d+\r\n\r\n/).filter(Boolean).map((b) => JSON.parse(b));
  partialMatch(bodies, [{ id: null, error: { code: -32700 } }, { id: null, error: { code: -32700 } },
                        { id: null, error: { code: -32600 } }, { id: 2, error: { code: -32002 } }]);
  assert.strictEqual(status, 1);
});
