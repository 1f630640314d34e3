// Runs `pellix serve PROGRAM --port 0` (and any further arguments) in a fresh folder and
// learns its address from the banner, the way a person reads it off the terminal.
'use strict';

const {spawn} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const kBannerEnd = '  Press Ctrl+C to stop.\n\n';
const kRunningAt = /Pellix server running at (http:\/\/\S+:(\d+))\n/;

// Resolves to {url, port, output(), stop()} once the server has printed its whole banner;
// rejects when it exits or stays silent for `timeoutMs` first. `environment` adds to the
// server's environment, `args` to its command line. stop() ends the server and removes its
// folder, and may be called more than once.
function startServer(pellix, program, {timeoutMs = 15000, environment = {}, args = []} = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'pellix-browser-'));
  fs.copyFileSync(program, path.join(folder, 'app.plx'));
  const child = spawn(pellix, ['serve', 'app.plx', '--port', '0', ...args], {
    cwd: folder,
    env: {...process.env, ...environment, HOME: folder},
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.setEncoding('utf8').on('data', (chunk) => (out += chunk));
  child.stderr.setEncoding('utf8').on('data', (chunk) => (err += chunk));

  let stopped = false;
  // Also when the test process ends some other way, the server does not outlive it.
  const killOnExit = () => {
    child.kill('SIGKILL');
    fs.rmSync(folder, {recursive: true, force: true, maxRetries: 3});
  };
  process.on('exit', killOnExit);
  function stop() {
    if (stopped) return Promise.resolve();
    stopped = true;
    process.removeListener('exit', killOnExit);
    const exited = child.exitCode !== null || child.signalCode !== null ?
        Promise.resolve() :
        new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGKILL');
    return exited.then(() => fs.rmSync(folder, {recursive: true, force: true}));
  }

  return new Promise((resolve, reject) => {
    let settled = false;
    const fail = (why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      stop().then(() => reject(new Error(`${why}\nstdout: ${out}\nstderr: ${err}`)));
    };
    const timer = setTimeout(() => fail(`pellix serve printed no banner in ${timeoutMs} ms`),
                             timeoutMs);
    child.once('error', (error) => fail(`pellix serve did not start: ${error.message}`));
    child.once('exit', (code, signal) => fail(`pellix serve ended (${signal || code})`));
    child.stdout.on('data', () => {
      const found = out.includes(kBannerEnd) && kRunningAt.exec(out);
      if (settled || !found) return;
      settled = true;
      clearTimeout(timer);
      resolve({url: found[1], port: Number(found[2]), output: () => out + err, stop});
    });
  });
}

module.exports = {startServer};
