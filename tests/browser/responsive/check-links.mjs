// Every picture pages show and link, as Debian's chromium sees them, driven by
// puppeteer-core (one browser for all the pages). Prints, for each page in turn, one line
// per finding between BEGIN and END, for the test to judge:
//
//   IMG  LOADED NATURALWIDTH PATH     each <img> (LOADED 1 when complete with pixels)
//   A    LOADED WIDTH HEIGHT PATH     each link's target, loaded as an image
//   FROM URL                          each request for a file outside the page's folder
//
// PATH is relative to the page's folder and percent-encoded.
//
//   node check-links.mjs PAGE.html...

import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { withChromium } from './chromium.mjs';

const pagePaths = process.argv.slice(2);
if (pagePaths.length === 0) {
  console.error('usage: node check-links.mjs PAGE.html...');
  process.exit(2);
}

async function check(browser, pagePath) {
  const folder = path.dirname(path.resolve(pagePath));
  const relative = (url) => encodeURIComponent(path.relative(folder, fileURLToPath(url)));
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  await page.goto('file://' + path.resolve(pagePath).split('/').map(encodeURIComponent).join('/'), {
    waitUntil: 'load',
  });
  const facts = await page.evaluate(async () => {
    const images = [];
    for (const img of document.images) {
      // Lazy images below the screen are asked for outright.
      img.loading = 'eager';
      await img.decode().catch(() => {});
      images.push({ loaded: img.complete && img.naturalWidth > 0, width: img.naturalWidth, url: img.currentSrc });
    }
    const links = [];
    for (const link of document.querySelectorAll('a[href]')) {
      const target = new Image();
      target.src = link.href;
      const loaded = await target.decode().then(
        () => true,
        () => false,
      );
      links.push({ loaded, width: target.naturalWidth, height: target.naturalHeight, url: link.href });
    }
    return { images, links };
  });
  console.log('BEGIN');
  for (const image of facts.images)
    console.log(`IMG ${image.loaded ? 1 : 0} ${image.width} ${relative(image.url)}`);
  for (const link of facts.links)
    console.log(`A ${link.loaded ? 1 : 0} ${link.width} ${link.height} ${relative(link.url)}`);
  for (const url of requests)
    if (!url.startsWith('file://') || path.dirname(fileURLToPath(url)) !== folder) console.log(`FROM ${url}`);
  console.log('END');
  await page.close();
}

await withChromium(async (browser) => {
  for (const pagePath of pagePaths) await check(browser, pagePath);
});
