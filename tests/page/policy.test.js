// The page as a document: one style element, one inline script, no other
// resource, and it works only as served under its content-security policy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  PAGE_PATH, STYLE_NONCE_PLACEHOLDER, inlineScriptText, scriptHashSource, startServer,
} from './server.js';
import { pageSession, openPage, commandNames, text } from './harness.js';

const session = pageSession();

function directive(policy, name) {
  const found = policy.split(';').map((d) => d.trim().split(/\s+/)).find((d) => d[0] === name);
  return found ? found.slice(1) : null;
}

test('the page holds one nonce-carrying style element, one inline script and no outside resource', () => {
  const html = readFileSync(PAGE_PATH, 'utf8');
  assert.equal(html.match(/<style\b/g).length, 1);
  assert.match(html, new RegExp(`<style nonce="${STYLE_NONCE_PLACEHOLDER}">`));
  assert.equal(html.split(STYLE_NONCE_PLACEHOLDER).length, 2, 'the placeholder appears once');
  assert.equal(html.match(/<script\b/g).length, 1);
  assert.match(html, /<script>/, 'the script is inline');
  for (const outside of [/\ssrc=/, /<link\b/, /@import/, /url\(/, /\sstyle=/, /\son[a-z]+=/]) {
    assert.doesNotMatch(html, outside);
  }
  assert.deepEqual([...html.matchAll(/href="([^"]*)"/g)].map((m) => m[1]), ['#']);
});

test('every load gets a fresh nonce, and its policy names that nonce and the script digest', async () => {
  const loads = [];
  for (let i = 0; i < 2; i++) {
    const res = await fetch(session.server.url);
    loads.push({ policy: res.headers.get('content-security-policy'), body: await res.text() });
  }
  const digest = scriptHashSource(inlineScriptText(readFileSync(PAGE_PATH, 'utf8')));
  const nonces = loads.map(({ policy, body }) => {
    assert.ok(!body.includes(STYLE_NONCE_PLACEHOLDER));
    const nonce = body.match(/<style nonce="([^"]+)">/)[1];
    assert.deepEqual(directive(policy, 'style-src'), ["'self'", "'unsafe-inline'", `'nonce-${nonce}'`]);
    assert.deepEqual(directive(policy, 'script-src'), ["'self'", "'unsafe-inline'", digest]);
    assert.deepEqual(directive(policy, 'connect-src'),
      ["'self'", 'https://rankings.wexly.dev', 'http://localhost:8000']);
    return nonce;
  });
  assert.notEqual(nonces[0], nonces[1]);
});

test('under the served policy the script runs, the style applies and nothing is blocked or fetched', async () => {
  session.server.requests.length = 0;
  const { page, consoleErrors, close } = await session.open();
  try {
    assert.equal(await text(page, '#username'), 'night_owl✎');
    const look = await page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      const row = document.querySelector('.stats-row').getBoundingClientRect();
      const cost = document.getElementById('statCost').parentElement.getBoundingClientRect();
      return {
        bodyColor: cs('body').color,
        editRow: cs('#usernameEditRow').display,
        error: cs('#usernameError').display,
        prompt: cs('#usernamePrompt').display,
        costSpansRow: Math.abs(cost.width - row.width) < 1,
        grid: document.getElementById('activityGrid').clientWidth,
        violations: window.__stub.violations,
      };
    });
    assert.deepEqual(look, {
      bodyColor: 'rgb(224, 224, 224)', editRow: 'none', error: 'none', prompt: 'none',
      costSpansRow: true, grid: 346, violations: [],
    });
    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(session.server.requests.filter((u) => u !== '/favicon.ico'), ['/overlay.html']);
  } finally {
    await close();
  }
});

test('an inline script changed after its digest was taken does not run', async () => {
  const altered = await startServer({
    transformPage: (html) => html.replace('<script>', '<script>\nwindow.altered = true;'),
  });
  const { page, close } = await openPage(session.browser, altered, { waitForLoad: false });
  try {
    assert.equal(await page.evaluate(() => window.altered), undefined);
    assert.deepEqual(await commandNames(page), []);
    assert.equal(await text(page, '#username'), 'Loading...✎');
    assert.ok((await page.evaluate(() => window.__stub.violations)).some((d) => d.startsWith('script-src')));
  } finally {
    await close();
    await altered.close();
  }
});
