import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { boundAnswers as bound, launchBrowser, openTill, signInOnPage } from './harness.mjs';
import { OWNER, publishTenant, startTill } from './till.mjs';

// Every place of the navigation and every tab of its screen, for each industry, at the main
// window's first size and at a common laptop's: the screen's title, its primary button and each of
// its scrolling lists are there with a height, reachable by scrolling the page; no band is cut
// short of its content; no id or status number stands where a person reads. The industries run side by side, each with its own till and page.

const SIZES = [
  { width: 560, height: 360 },
  { width: 1366, height: 768 },
];
const INDUSTRIES = [1, 2, 3, 4, 5, 6, 7];
// Places that are not a screen of the business's own (the notifications drawer) or that leave the
// shell (the sign-out) are not part of the sweep.
const SKIPPED = new Set(['#/dashboard/notifications']);
// Forms a place opens from its primary button, with a field that must then be reachable too.
const OPENED_FORMS = [{ place: '#/dashboard/categories', button: '+ Add Product', field: 'Selling price (excl. tax)' }];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// What is wrong with the shown screen, in sentences; empty when nothing is.
function layoutFaults() {
  const content = document.querySelector('[data-pos-screen]:not([data-pos-screen="sign-in"])');
  if (!content) return ['no screen is shown'];
  const faults = [];
  const shown = (element) => {
    const style = getComputedStyle(element);
    return style.display !== 'none' && style.visibility !== 'hidden' && element.getClientRects().length > 0;
  };
  const name = (element) => {
    const label = element.getAttribute('aria-label') ?? element.getAttribute('data-pos-screen') ?? '';
    const data = [...element.attributes].map((attribute) => attribute.name).find((attribute) => attribute.startsWith('data-'));
    return `<${element.tagName.toLowerCase()}${label ? ` "${label}"` : ''}${data ? ` ${data}` : ''} class="${element.className}">`;
  };
  // Reachable: scrolled into view, it lies inside the window with a height.
  const reachable = (element) => {
    element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const box = element.getBoundingClientRect();
    return box.height > 0 && box.width > 0 && box.bottom > 0 && box.top < window.innerHeight && box.right > 0 && box.left < window.innerWidth;
  };

  // The title: the screen's heading, or the header band that says what the screen is for.
  // A working screen without either (the order pad) is named by its strip of open orders.
  const title = [...content.querySelectorAll('h1, h2, [data-pos-header-bar]')].find(shown) ?? [...content.querySelectorAll('[role="tablist"]')].find(shown);
  if (!title) faults.push('the screen has no title');
  else if (!reachable(title)) faults.push(`the title "${title.textContent.trim()}" cannot be scrolled into view`);

  const primary = [...content.querySelectorAll('.pos-button-primary')].find(shown);
  if (primary && !reachable(primary)) faults.push(`the primary button "${primary.textContent.trim()}" cannot be scrolled into view`);

  for (const element of content.querySelectorAll('*')) {
    if (!shown(element) || element.children.length === 0 && element.textContent.trim() === '') continue;
    const style = getComputedStyle(element);
    const scrolls = /auto|scroll/.test(style.overflowY);
    // A list that scrolls inside its card keeps room for a row at least.
    if (scrolls && element !== content && element.clientHeight < element.scrollHeight && element.clientHeight < 24) {
      faults.push(`${name(element)} collapsed to ${element.clientHeight} px of its ${element.scrollHeight}`);
    }
    // A band that clips its content shows all of it; a single cut line (truncate) is meant.
    if (style.overflowY === 'hidden' && !/truncate|line-clamp/.test(element.className) && element.scrollHeight - element.clientHeight > 6
      && getComputedStyle(element).textOverflow !== 'ellipsis') {
      faults.push(`${name(element)} shows ${element.clientHeight} px of its ${element.scrollHeight}`);
    }
  }
  content.scrollTop = 0;
  return faults;
}

// What a person reads on the window that is a code rather than a word: an id (whole, or cut short
// with an ellipsis) or a status number. Only the id fields a person copies from are exempt.
function wordFaults() {
  const faults = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const holder = node.parentElement;
    if (!holder || holder.closest('[data-pos-copyable-id], script, style') || holder.getClientRects().length === 0) continue;
    const text = node.textContent;
    if (/\b[0-9a-f]{8}-[0-9a-f]{4}(-|…|\.\.\.)/i.test(text)) faults.push(`an id is shown: "${text.trim()}"`);
    if (/\bStatus \d/.test(text)) faults.push(`a status number is shown: "${text.trim()}"`);
  }
  return faults;
}

// The faults of the shown screen once it has settled: a screen still loading may show them for a
// few frames, so they count only when they stay (the wait is a hang guard, never a pace).
async function settledFaults(page) {
  await page.waitForFunction(`(${layoutFaults})().length === 0`, undefined, { polling: 'raf', timeout: 30_000 }).catch(() => {});
  return page.evaluate(layoutFaults);
}

describe('every screen at the window\'s sizes', { concurrency: 4 }, () => {
  for (const industry of INDUSTRIES) {
    it(`industry ${industry}: every place and tab at ${SIZES.map((size) => `${size.width}x${size.height}`).join(' and ')}`, async () => {
      const till = await startTill();
      const opened = await openTill(browser, { answers: bound(till, industry) });
      try {
        await publishTenant(till, industry);
        const { page } = opened;
        await page.setViewportSize({ width: 1366, height: 768 });
        await page.reload();
        await signInOnPage(page, OWNER);
        const places = await page
          .getByRole('navigation', { name: 'Main navigation' })
          .locator('a[href^="#/"]')
          .evaluateAll((links) => [...new Set(links.map((link) => link.getAttribute('href')))]);
        assert.ok(places.length > 3, `industry ${industry} shows its places: ${places}`);
        const faults = [];
        for (const place of places.filter((href) => !SKIPPED.has(href))) {
          for (const size of SIZES) {
            await page.setViewportSize(size);
            await page.evaluate((hash) => (window.location.hash = hash), place);
            await page.waitForFunction((hash) => window.location.hash.startsWith(hash) && document.querySelector('[data-pos-screen]') !== null, place);
            const tabs = await page.locator('[data-pos-screen] [role="tab"]').count();
            for (let tab = -1; tab < tabs; tab += 1) {
              let where = `${place} at ${size.width}x${size.height}`;
              if (tab >= 0) {
                const control = page.locator('[data-pos-screen] [role="tab"]').nth(tab);
                // A tab under a dialog (the checkout's sale tabs under "Open register") is not for now.
                if (await control.evaluate((element) => element.closest('[inert]') !== null)) continue;
                where += ` on the tab "${(await control.textContent()).trim()}"`;
                await control.scrollIntoViewIfNeeded();
                await control.click();
              }
              for (const fault of await settledFaults(page)) faults.push(`${where}: ${fault}`);
              for (const fault of await page.evaluate(wordFaults)) faults.push(`${where}: ${fault}`);
            }
            for (const form of OPENED_FORMS.filter((entry) => entry.place === place)) {
              const button = page.locator('[data-pos-screen]').getByRole('button', { name: form.button });
              // The restaurant's menu opens on its boards, where products are not added.
              if ((await button.count()) === 0) continue;
              await button.scrollIntoViewIfNeeded();
              await button.click();
              const field = page.locator('[data-pos-screen]').getByLabel(form.field);
              await field.scrollIntoViewIfNeeded();
              const box = await field.boundingBox();
              const inWindow = box !== null && box.height > 0 && box.y + box.height > 0 && box.y < size.height;
              if (!inWindow) faults.push(`${place} at ${size.width}x${size.height}: after "${form.button}", "${form.field}" cannot be reached`);
              for (const fault of await settledFaults(page)) faults.push(`${place} at ${size.width}x${size.height} after "${form.button}": ${fault}`);
              await page.locator('[data-pos-screen]').getByRole('button', { name: 'Cancel' }).first().click();
            }
          }
        }
        assert.deepEqual(faults, []);
      } finally {
        await opened.close();
        await till.stop();
      }
    });
  }
});
