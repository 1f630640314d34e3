// A picture of a terminal screen: reads a screen captured with its colours (`tmux capture-pane
// -e`: text with SGR escape sequences), draws it as coloured monospace text in Chromium and
// saves a PNG (scripts/screenshots runs this for the editor picture).
//
//   node terminal_picture.js CAPTURE OUTPUT.png
'use strict';

const fs = require('node:fs');

const {launchBrowser} = require('./browser');

const [kCapture, kOutput] = process.argv.slice(2);
const kForeground = '#d4d4d4';
const kBackground = '#1e1e1e';
// The sixteen basic colours, as a dark terminal theme draws them.
const kBasic = [
  '#1e1e1e', '#f44747', '#6a9955', '#d7ba7d', '#569cd6', '#c586c0', '#4ec9b0', '#d4d4d4',
  '#808080', '#f44747', '#b5cea8', '#dcdcaa', '#9cdcfe', '#d670d6', '#4ec9b0', '#ffffff',
];

// xterm's 256 colours: the basic sixteen, a 6x6x6 cube, then 24 greys.
function paletteColour(index) {
  if (index < 16) return kBasic[index];
  if (index < 232) {
    const steps = [0, 95, 135, 175, 215, 255];
    const n = index - 16;
    return rgb(steps[Math.floor(n / 36)], steps[Math.floor(n / 6) % 6], steps[n % 6]);
  }
  const grey = 8 + (index - 232) * 10;
  return rgb(grey, grey, grey);
}

function rgb(r, g, b) {
  return '#' + [r, g, b].map((part) => part.toString(16).padStart(2, '0')).join('');
}

function escapeHtml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Applies one SGR sequence's parameters to `style`.
function applySgr(style, parameters) {
  const codes = parameters === '' ? [0] : parameters.split(';').map(Number);
  for (let i = 0; i < codes.length; ++i) {
    const code = codes[i];
    if (code === 0) Object.assign(style, {fg: null, bg: null, bold: false, italic: false,
                                          underline: false, reverse: false});
    else if (code === 1) style.bold = true;
    else if (code === 3) style.italic = true;
    else if (code === 4) style.underline = true;
    else if (code === 7) style.reverse = true;
    else if (code === 22) style.bold = false;
    else if (code === 23) style.italic = false;
    else if (code === 24) style.underline = false;
    else if (code === 27) style.reverse = false;
    else if (code >= 30 && code <= 37) style.fg = kBasic[code - 30];
    else if (code >= 90 && code <= 97) style.fg = kBasic[code - 90 + 8];
    else if (code >= 40 && code <= 47) style.bg = kBasic[code - 40];
    else if (code >= 100 && code <= 107) style.bg = kBasic[code - 100 + 8];
    else if (code === 39) style.fg = null;
    else if (code === 49) style.bg = null;
    else if (code === 38 || code === 48) {
      let colour = null;
      if (codes[i + 1] === 5) {
        colour = paletteColour(codes[i + 2]);
        i += 2;
      } else if (codes[i + 1] === 2) {
        colour = rgb(codes[i + 2], codes[i + 3], codes[i + 4]);
        i += 4;
      }
      if (code === 38) style.fg = colour;
      else style.bg = colour;
    }
  }
}

function styleCss(style) {
  let fg = style.fg || kForeground;
  let bg = style.bg || kBackground;
  if (style.reverse) [fg, bg] = [bg, fg];
  let css = `color:${fg};background:${bg};`;
  if (style.bold) css += 'font-weight:bold;';
  if (style.italic) css += 'font-style:italic;';
  if (style.underline) css += 'text-decoration:underline;';
  return css;
}

// The captured screen as HTML lines of styled spans.
function screenHtml(capture) {
  const style = {};
  applySgr(style, '0');
  const lines = capture.replace(/\n$/, '').split('\n');
  return lines.map((line) => {
    let html = '';
    let at = 0;
    const pattern = /\x1b\[([0-9;]*)m/g;
    for (let match; (match = pattern.exec(line)) !== null; at = pattern.lastIndex) {
      if (match.index > at) {
        html += `<span style="${styleCss(style)}">${escapeHtml(line.slice(at, match.index))}</span>`;
      }
      applySgr(style, match[1]);
    }
    if (at < line.length) {
      html += `<span style="${styleCss(style)}">${escapeHtml(line.slice(at))}</span>`;
    }
    return html;
  }).join('\n');
}

async function main() {
  if (!kCapture || !kOutput) throw new Error('usage: node terminal_picture.js CAPTURE OUTPUT.png');
  const html = `<!doctype html><meta charset="utf-8"><style>
    body { margin: 0; background: ${kBackground}; }
    pre { margin: 0; padding: 12px 14px; display: inline-block; color: ${kForeground};
          font: 15px/1.17 "DejaVu Sans Mono", monospace; }
  </style><pre id="screen">${screenHtml(fs.readFileSync(kCapture, 'utf8'))}</pre>`;
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setContent(html);
    await page.locator('#screen').screenshot({path: kOutput});
    process.stdout.write(`  wrote ${kOutput}\n`);
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
