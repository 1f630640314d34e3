// Launches the machine's own Chromium, headless, through playwright-core, with a profile of its
// own that nothing else has touched, reaching nothing beyond this machine.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const kChromium = '/usr/bin/chromium';
const kArgs = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  // Names other than this machine's own resolve to nothing, so that the page's link to a
  // public web-font service goes nowhere. (Intercepting requests instead would hide what the
  // page does: playwright then answers cross-origin preflights itself.)
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
];

// Both are installed by the test command, so either one missing is a failure, not a reason to
// skip.
function requirePlaywright() {
  if (!fs.existsSync(kChromium)) {
    throw new Error(`${kChromium} is missing: scripts/bootstrap installs Debian's chromium`);
  }
  try {
    return require('playwright-core');
  } catch (error) {
    throw new Error('playwright-core is missing: tests/browser/install installs it\n' +
                    error.message);
  }
}

// Resolves to {context, close()}: a browser context in a fresh profile folder. close() ends
// the browser and removes the folder, and may be called more than once.
async function launchBrowser({timeoutMs = 20000} = {}) {
  const {chromium} = requirePlaywright();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pellix-chromium-'));
  let context;
  try {
    // A persistent context is how playwright takes a profile folder it did not make itself.
    context = await chromium.launchPersistentContext(profile, {
      executablePath: kChromium,
      headless: true,
      args: kArgs,
      timeout: timeoutMs,
      viewport: {width: 1280, height: 800},
    });
  } catch (error) {
    fs.rmSync(profile, {recursive: true, force: true});
    throw error;
  }
  // When the test process ends some other way, playwright's own exit handler, which runs
  // first, kills the browser; the profile goes after it.
  const removeProfile = () => fs.rmSync(profile, {recursive: true, force: true, maxRetries: 3});
  process.on('exit', removeProfile);
  let closing;
  function close() {
    closing ??= context.close().catch(() => {}).then(() => {
      process.removeListener('exit', removeProfile);
      removeProfile();
    });
    return closing;
  }
  return {context, close};
}

module.exports = {launchBrowser};
