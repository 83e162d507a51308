// Opens peaks.js with orvane's peak data in a headless chromium and checks
// that the waveform is drawn and the page raises no error:
// node peaks_page_test.js CHROMIUM PEAKS.dat|PEAKS.json AUDIO.wav
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [chromium, datFile, wavFile] = process.argv.slice(2);
const files = {
  '/?json': [path.join(__dirname, 'peaks_page.html'), 'text/html'],
  '/': [path.join(__dirname, 'peaks_page.html'), 'text/html'],
  '/favicon.ico': [path.join(__dirname, 'package.json'), 'image/x-icon'],
  '/peaks.js': [require.resolve('peaks.js/dist/peaks.js'), 'text/javascript'],
  '/peaks.dat': [datFile, 'application/octet-stream'],
  '/peaks.json': [datFile, 'application/json'],
  '/audio.wav': [wavFile, 'audio/wav'],
};

function fail(message) {
  console.error('FAIL: ' + message);
  process.exitCode = 1;
}

async function main() {
  const server = http.createServer((req, res) => {
    const file = files[req.url];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': file[1] });
    res.end(fs.readFileSync(file[0]));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--mute-audio'],
  });
  const errors = [];
  let seen = [];
  try {
    const page = await browser.newPage();
    page.on('pageerror', (e) => errors.push('page error: ' + e.message));
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push('console error: ' + m.text());
    });
    page.on('requestfailed', (r) => errors.push('request failed: ' + r.url()));
    const query = datFile.endsWith('.json') ? '?json' : '';
    await page.goto(`http://127.0.0.1:${server.address().port}/${query}`, { waitUntil: 'load' });
    await page.waitForFunction('window.peaksResult !== undefined', { timeout: 20000 })
      .catch(() => { throw new Error('Peaks.init never finished: ' + errors.join('; ')); });
    const result = await page.evaluate('window.peaksResult');
    if (result.error) fail('Peaks.init: ' + result.error);
    // Konva draws after init; wait for green pixels in both views.
    const green = await page.waitForFunction(() => {
      const count = (id) => {
        let n = 0;
        for (const canvas of document.querySelectorAll(`#${id} canvas`)) {
          const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
          for (let i = 0; i < data.length; i += 4) {
            if (data[i] < 60 && data[i + 1] > 200 && data[i + 2] < 60 && data[i + 3] > 200) n++;
          }
        }
        return n;
      };
      const z = count('zoomview'), o = count('overview');
      return z > 8000 && o > 4000 ? { z, o } : false;
    }, { timeout: 20000 }).then((h) => h.jsonValue()).catch(() => null);
    if (!green) fail('no waveform drawn in the zoom view and the overview');
    else console.log(`waveform pixels: zoom view ${green.z}, overview ${green.o}`);
    // What closing the browser cuts short (the audio still loading) is no fault of the page.
    seen = errors.slice();
  } finally {
    await browser.close();
    server.close();
  }
  for (const e of seen) fail(e);
}

main().catch((e) => fail(e.stack || String(e)));
