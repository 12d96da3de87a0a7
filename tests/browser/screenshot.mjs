// Takes a picture of a page in Debian's chromium, every network request
// refused, for the README:
//
//   node tests/browser/screenshot.mjs PAGE.html OUT.png [WIDTH [HEIGHT]]
//
// WIDTH x HEIGHT is the window (default 1200 x 900); only the window's part
// of the page is taken.
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';

const [pagePath, outPath, width = '1200', height = '900'] = process.argv.slice(2);
if (!pagePath || !outPath) {
  console.error('usage: node screenshot.mjs PAGE.html OUT.png [WIDTH [HEIGHT]]');
  process.exit(2);
}
const { browser, close } = await launchChromium('screenshot.mjs', { extraArgs: ['--hide-scrollbars'] });
try {
  const page = await browser.newPage();
  await page.setViewport({ width: Number(width), height: Number(height) });
  const url = pathToFileURL(resolve(pagePath)).href;
  await page.setRequestInterception(true);
  page.on('request', (request) =>
    request.url() === url || request.url().startsWith('data:') ? request.continue() : request.abort());
  await page.goto(url, { waitUntil: 'load' });
  await page.screenshot({ path: outPath });
} finally {
  await close();
}
