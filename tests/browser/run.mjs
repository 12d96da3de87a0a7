// Checks a page written by TWINEX in Debian's chromium, with every network
// request refused:
//
//   node tests/browser/run.mjs PAGE.html EXPECT.json
//
// EXPECT.json says what the page must hold (every key is optional):
//   sections      the data-section values, in order
//   sets          {section: number of data-set elements}
//   members       {section: number of members (class "member")}
//   wasted        {section: sum of data-wasted}
//   placeholders  number of pictures that could not be drawn
//   pixels        [{archive, entry, x, y, rgba: [r, g, b, a]}]: a pixel of the
//                 texture's picture as read back through a canvas
//   texts         strings that must show as text on the page
//   plain_page    a page of the same report with harmless names (path
//                 relative to EXPECT.json): both must have as many elements
//   filter        {query, sets}: typed in the filter box, `sets` stay shown
//                 (without `sets`: at least one, and not all)
//   json          the --json report of the same run (path relative to
//                 EXPECT.json): the sections, the counts of sets, members
//                 and wasted bytes and the summary's figures must be its own
//
// Whatever EXPECT.json says, the page must load with no console error, no
// request and no policy violation, every picture must decode at its
// data-width x data-height, the keys j and k must move between sets, and
// with JavaScript off every set must show. Prints one line per check and
// exits with 1 when one fails.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium } from './chromium.mjs';

const [pagePath, expectPath] = process.argv.slice(2);
if (!pagePath || !expectPath) {
  console.error('usage: node run.mjs PAGE.html EXPECT.json');
  process.exit(2);
}
const expect = JSON.parse(readFileSync(expectPath, 'utf8'));

// What the page must hold, as the --json report of the same run has it.
function expectedFromJson(report) {
  const members = (sets) => sets.reduce((total, set) => total + set.members.length, 0);
  const wasted = (sets) => sets.reduce((total, set) => total + set.wasted_bytes, 0);
  const sections = ['summary', 'archives', 'identical'];
  const sets = { identical: report.identical.length };
  const counts = { identical: members(report.identical) };
  const bytes = { identical: wasted(report.identical) };
  if (report.same_pixels) {
    sections.push('same-pixels');
    sets['same-pixels'] = report.same_pixels.length;
    counts['same-pixels'] = members(report.same_pixels);
    bytes['same-pixels'] = wasted(report.same_pixels);
  }
  if (report.name_clashes) {
    sections.push('name-clashes');
    sets['name-clashes'] = report.name_clashes.length;
    counts['name-clashes'] = members(report.name_clashes);
  }
  if (report.status) {
    sections.push('status');
    sets.status = report.status.length;
    counts.status = report.status.length;
  }
  sections.push('warnings');
  return { sections, sets, members: counts, wasted: bytes, figures: report.summary };
}
if (expect.json) {
  const report = JSON.parse(readFileSync(join(dirname(expectPath), expect.json), 'utf8'));
  Object.assign(expect, expectedFromJson(report));
}

let failures = 0;
function check(name, ok, detail = '') {
  console.log(`${ok ? 'ok' : 'not ok'} - ${name}${ok || !detail ? '' : ': ' + detail}`);
  if (!ok) failures += 1;
}

const { browser, close } = await launchChromium('run.mjs', {});

// Opens `path` with every request but the page itself refused, and records
// console errors, page errors, requests and policy violations.
async function open(path, { javaScript = true } = {}) {
  const page = await browser.newPage();
  const url = pathToFileURL(resolve(path)).href;
  const seen = { errors: [], requests: [], violations: [] };
  page.on('console', (message) => {
    if (message.type() === 'error') seen.errors.push(message.text());
  });
  page.on('pageerror', (error) => seen.errors.push(String(error)));
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const target = request.url();
    if (target === url && request.isNavigationRequest()) return request.continue();
    if (target.startsWith('data:')) return request.continue();
    seen.requests.push(target);
    return request.abort('blockedbyclient');
  });
  await page.setJavaScriptEnabled(javaScript);
  await page.evaluateOnNewDocument(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  await page.goto(url, { waitUntil: 'load' });
  return { page, seen };
}

function sum(values) {
  return values.reduce((total, value) => total + value, 0);
}

try {
  const { page, seen } = await open(pagePath);

  const facts = await page.evaluate(() => {
    const sections = [...document.querySelectorAll('[data-section]')];
    const bySection = (selector) =>
      Object.fromEntries(sections.map((s) => [s.dataset.section, s.querySelectorAll(selector).length]));
    const wasted = Object.fromEntries(sections.map((s) => [
      s.dataset.section,
      [...s.querySelectorAll('[data-set][data-wasted]')].reduce((t, e) => t + Number(e.dataset.wasted), 0),
    ]));
    return {
      sections: sections.map((s) => s.dataset.section),
      sets: bySection('[data-set]'),
      members: bySection('.member'),
      wasted,
      placeholders: document.querySelectorAll('.pic.none').length,
      elements: document.getElementsByTagName('*').length,
      handlers: [...document.querySelectorAll('*')].filter((e) =>
        [...e.attributes].some((a) => a.name.startsWith('on'))).length,
      scripts: document.scripts.length,
      figures: Object.fromEntries([...document.querySelectorAll('[data-figure]')].map((row) =>
        [row.dataset.figure, Number(row.querySelector('td').textContent)])),
      text: document.body.innerText,
      violations: window.__violations,
    };
  });

  check('no console error', seen.errors.length === 0, seen.errors.join(' | '));
  check('no request', seen.requests.length === 0, seen.requests.join(' '));
  check('no policy violation', facts.violations.length === 0, facts.violations.join(' | '));
  check('no event attribute', facts.handlers === 0, `${facts.handlers} elements`);
  check('one script, its own', facts.scripts === 1, `${facts.scripts}`);
  if (expect.sections) {
    check('sections', JSON.stringify(facts.sections) === JSON.stringify(expect.sections),
      facts.sections.join(','));
  }
  for (const [key, name] of [['sets', 'sets'], ['members', 'members'], ['wasted', 'wasted bytes']]) {
    for (const [section, count] of Object.entries(expect[key] ?? {})) {
      check(`${name} of ${section}`, facts[key][section] === count,
        `${facts[key][section]} instead of ${count}`);
    }
  }
  for (const [key, value] of Object.entries(expect.figures ?? {})) {
    check(`summary figure ${key}`, facts.figures[key] === value,
      `${facts.figures[key]} instead of ${value}`);
  }
  if (expect.placeholders !== undefined) {
    check('placeholders', facts.placeholders === expect.placeholders,
      `${facts.placeholders} instead of ${expect.placeholders}`);
  }
  for (const text of expect.texts ?? []) {
    check(`shown as text: ${JSON.stringify(text)}`, facts.text.includes(text));
  }
  if (expect.plain_page) {
    const plain = await open(join(dirname(expectPath), expect.plain_page));
    const elements = await plain.page.evaluate(() => document.getElementsByTagName('*').length);
    check('hostile names add no element', elements === facts.elements,
      `${facts.elements} elements instead of ${elements}`);
    await plain.page.close();
  }

  // Every picture decodes at the texture's size.
  const sizes = await page.evaluate(async () => {
    const wrong = [];
    for (const image of document.querySelectorAll('img.pic')) {
      try {
        await image.decode();
      } catch {
        wrong.push(`${image.dataset.archive}/${image.dataset.entry} does not decode`);
        continue;
      }
      if (image.naturalWidth !== Number(image.dataset.width) ||
          image.naturalHeight !== Number(image.dataset.height)) {
        wrong.push(`${image.dataset.archive}/${image.dataset.entry} is ` +
          `${image.naturalWidth} x ${image.naturalHeight}`);
      }
    }
    return { count: document.querySelectorAll('img.pic').length, wrong };
  });
  check(`${sizes.count} pictures decode at their size`, sizes.count > 0 && sizes.wrong.length === 0,
    sizes.wrong.join('; '));

  // Pixels read back through a canvas at the picture's own size.
  for (const want of expect.pixels ?? []) {
    const got = await page.evaluate(async ({ archive, entry, x, y }) => {
      const image = document.querySelector(
        `img.pic[data-archive="${archive}"][data-entry="${entry}"]`);
      if (!image) return null;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return [...context.getImageData(x, y, 1, 1).data];
    }, want);
    check(`pixel ${want.x},${want.y} of ${want.archive}/${want.entry}`,
      JSON.stringify(got) === JSON.stringify(want.rgba), `${JSON.stringify(got)}`);
  }

  // Larger on hover.
  const hovered = await page.$('img.pic');
  if (hovered) {
    const before = await hovered.evaluate((e) => e.getBoundingClientRect().width);
    await hovered.hover();
    await new Promise((done) => setTimeout(done, 300));
    const after = await hovered.evaluate((e) => e.getBoundingClientRect().width);
    check('a picture grows on hover', after > before, `${before} -> ${after}`);
    await page.mouse.move(0, 0);
  }

  // The filter box hides the sets whose text does not hold the query.
  if (expect.filter) {
    const box = await page.$('#filter');
    check('filter box present', box !== null);
    if (box) {
      await box.type(expect.filter.query);
      const result = await page.evaluate((query) => {
        const sets = [...document.querySelectorAll('[data-set]')];
        const shown = sets.filter((s) => s.checkVisibility());
        const q = query.toLowerCase();
        return {
          shown: shown.length,
          wrong: sets.filter((s) => s.checkVisibility() !== s.textContent.toLowerCase().includes(q)).length,
        };
      }, expect.filter.query);
      const total = await page.evaluate(() => document.querySelectorAll('[data-set]').length);
      if (expect.filter.sets !== undefined) {
        check('filter shows the matching sets', result.shown === expect.filter.sets,
          `${result.shown} instead of ${expect.filter.sets}`);
      } else {
        check('filter shows some sets and hides others', result.shown > 0 && result.shown < total,
          `${result.shown} of ${total}`);
      }
      check('filter hides exactly the others', result.wrong === 0, `${result.wrong} sets`);
      await box.click({ count: 3 });
      await page.keyboard.press('Backspace');
      const all = await page.evaluate(() =>
        [...document.querySelectorAll('[data-set]')].every((s) => s.checkVisibility()));
      check('an empty filter shows every set', all);
    }
  }

  // j and k move between sets.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press('j');
  await page.keyboard.press('j');
  const second = await page.evaluate(() => {
    const sets = [...document.querySelectorAll('[data-set]')];
    return sets.indexOf(document.activeElement);
  });
  await page.keyboard.press('k');
  const first = await page.evaluate(() =>
    [...document.querySelectorAll('[data-set]')].indexOf(document.activeElement));
  check('j and k move between sets', second === 1 && first === 0, `${second}, ${first}`);
  await page.close();

  // With JavaScript off the page still shows every set, without a filter.
  const off = await open(pagePath, { javaScript: false });
  const without = await off.page.evaluate(() => ({
    sets: document.querySelectorAll('[data-set]').length,
    shown: [...document.querySelectorAll('[data-set]')].filter((s) => s.checkVisibility()).length,
    filter: document.getElementById('filter') !== null,
    pictures: [...document.querySelectorAll('img.pic')].filter((i) => i.complete && i.naturalWidth > 0).length,
    images: document.querySelectorAll('img.pic').length,
  }));
  const total = sum(Object.values(facts.sets));
  check('scripts off: every set shows', without.sets === total && without.shown === total,
    `${without.shown} of ${without.sets}, ${total} with scripts`);
  check('scripts off: pictures drawn', without.pictures === without.images,
    `${without.pictures} of ${without.images}`);
  check('scripts off: no filter box', !without.filter);
  check('scripts off: no console error or request',
    off.seen.errors.length === 0 && off.seen.requests.length === 0,
    [...off.seen.errors, ...off.seen.requests].join(' | '));
  await off.page.close();
} finally {
  await close();
}

console.log(failures === 0 ? 'all checks passed' : `${failures} checks failed`);
process.exit(failures === 0 ? 0 : 1);
