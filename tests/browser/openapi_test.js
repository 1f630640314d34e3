// The OpenAPI document that `pellix serve` gives for each example program passes a real
// OpenAPI 3.1 validator, and names every record's and flow's route.
//
//   node openapi_test.js PELLIX_BINARY
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const {test} = require('node:test');

const SwaggerParser = require('@apidevtools/swagger-parser');
const {startServer} = require('./serve');

const kPellix = process.argv[2];
const kExamples = path.join(__dirname, '..', '..', 'examples');

for (const [program, paths] of [
  ['task_board.plx', ['/api/task', '/api/task/{id}', '/api/health']],
  ['support_triage.plx', ['/api/ticket', '/api/ticket/{id}', '/api/triage']],
]) {
  test(`the OpenAPI document of ${program} is valid`, async () => {
    const server = await startServer(kPellix, path.join(kExamples, program));
    try {
      const answer = await fetch(`${server.url}/api/openapi.json`);
      assert.equal(answer.status, 200);
      const document = await answer.json();
      assert.equal(document.openapi, '3.1.0');
      for (const name of paths) assert.ok(name in document.paths, `${name} is described`);
      // The validator changes what it is given; it gets a copy.
      await SwaggerParser.validate(structuredClone(document));
    } finally {
      await server.stop();
    }
  });
}
