// A responsive page in Debian's chromium, driven by puppeteer-core as a phone or as a
// desktop screen. Prints one line per finding and exits 1 when any check fails.
//
//   node check-page.mjs phone|desktop PAGE.html SCREENSHOT.png COLUMNS
//
// phone: 390 x 844 CSS pixels, 3 device pixels to the pixel, mobile viewport rules;
// desktop: 1280 x 800, 2 device pixels to the pixel.

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { withChromium } from './chromium.mjs';

const [kind, pagePath, screenshot, columnsText] = process.argv.slice(2);
const columns = Number(columnsText);
const screens = {
  phone: {
    viewport: { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true },
    userAgent:
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36',
  },
  desktop: { viewport: { width: 1280, height: 800, deviceScaleFactor: 2, isMobile: false, hasTouch: false } },
};
const screen = screens[kind];
if (!screen || !pagePath || !screenshot || !(columns > 0)) {
  console.error('usage: node check-page.mjs phone|desktop PAGE.html SCREENSHOT.png COLUMNS');
  process.exit(2);
}

const failures = [];
const check = (ok, what) => {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures.push(what);
};

const folder = path.dirname(path.resolve(pagePath));
await withChromium(async (browser) => {
  const page = await browser.newPage();
  if (screen.userAgent) await page.setUserAgent(screen.userAgent);
  await page.setViewport(screen.viewport);
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto('file://' + path.resolve(pagePath).split('/').map(encodeURIComponent).join('/'), {
    waitUntil: 'load',
  });
  // Lazy images in or near the screen start once the page is laid out.
  await new Promise((resolve) => setTimeout(resolve, 1000));

  const facts = await page.evaluate(async () => {
    // naturalWidth of an image chosen from a srcset is divided by its density; the
    // file's own width comes from loading it plainly.
    const fileWidth = async (url) => {
      const plain = new Image();
      plain.src = url;
      await plain.decode().catch(() => {});
      return plain.naturalWidth;
    };
    const grid = document.querySelector('.quiltview');
    const images = [];
    for (const img of document.querySelectorAll('.quiltview img')) {
      const box = img.getBoundingClientRect();
      const loaded = img.complete && img.naturalWidth > 0;
      images.push({
        alt: img.getAttribute('alt'),
        width: Number(img.getAttribute('width')),
        height: Number(img.getAttribute('height')),
        naturalWidth: img.naturalWidth,
        naturalHeight: img.naturalHeight,
        shownWidth: box.width,
        shownHeight: box.height,
        onScreen: box.top < window.innerHeight && box.bottom > 0,
        loaded,
        sharpOffered: img.hasAttribute('srcset'),
        currentSrc: img.currentSrc,
        fileWidth: loaded && box.top < window.innerHeight && box.bottom > 0 ? await fileWidth(img.currentSrc) : 0,
      });
    }
    return {
      innerWidth: window.innerWidth,
      scrollWidth: document.documentElement.scrollWidth,
      gridColumns: getComputedStyle(grid).gridTemplateColumns.split(' ').length,
      cellWidths: [...grid.children].slice(0, 8).map((cell) => Math.round(cell.getBoundingClientRect().width)),
      images,
    };
  });

  const expectedWidth = screen.viewport.width;
  check(facts.innerWidth === expectedWidth, `the viewport is ${facts.innerWidth} CSS pixels wide (${expectedWidth})`);
  check(facts.scrollWidth <= facts.innerWidth, `nothing is wider than the screen (${facts.scrollWidth})`);
  if (kind === 'desktop') check(facts.gridColumns === columns, `${facts.gridColumns} columns, as chosen (${columns})`);
  else check(facts.gridColumns >= 2 && facts.gridColumns < columns, `${facts.gridColumns} columns fit the phone`);
  check(new Set(facts.cellWidths).size === 1, `every cell as wide as the others (${facts.cellWidths.join(', ')})`);

  const shown = facts.images.filter((image) => image.onScreen);
  check(shown.length > 0 && shown.every((image) => image.loaded), `the ${shown.length} thumbnails on the screen loaded`);
  const soft = shown.filter(
    (image) => image.sharpOffered && image.fileWidth < 2 * image.shownWidth - 0.5,
  );
  check(
    soft.length === 0,
    `every thumbnail on the screen that has a sharp one comes from a file at least twice its width` +
      (soft.length ? `: not ${soft.map((image) => image.currentSrc).join(', ')}` : ''),
  );
  check(
    shown.filter((image) => image.sharpOffered).every((image) => /\/Thumb2x[^/]*$/.test(image.currentSrc)),
    'the sharp thumbnails are the ones taken',
  );
  const misshapen = facts.images.filter(
    (image) =>
      image.loaded &&
      Math.abs((image.width * image.naturalHeight) / image.naturalWidth - image.height) > 1.01,
  );
  check(misshapen.length === 0, `width and height give every loaded thumbnail's shape (${misshapen.length} do not)`);
  check(
    facts.images.every((image) => image.alt && image.alt.trim().length > 0),
    'every thumbnail has alt text',
  );

  // A page longer than its first screenful (at most 40 pictures load at once) waits
  // with the rest until they are scrolled near.
  const thumbnailRequests = new Set(requests.filter((url) => /\/Thumb[^/]*$/.test(url)));
  if (facts.images.length > 40)
    check(
      thumbnailRequests.size < facts.images.length,
      `${thumbnailRequests.size} thumbnail files fetched at load for ${facts.images.length} pictures`,
    );
  const outside = requests.filter(
    (url) => !url.startsWith('file://') || path.dirname(fileURLToPath(url)) !== folder,
  );
  check(outside.length === 0, `nothing fetched from outside the page's folder (${outside.join(', ')})`);

  await page.screenshot({ path: screenshot });
  console.log(`screenshot ${screenshot}`);
});
process.exit(failures.length ? 1 : 0);
