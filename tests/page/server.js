// Serves the widget page the way the desktop program does: the style-nonce
// placeholder replaced by a fresh random nonce on every load, and a
// Content-Security-Policy header that admits the inline script by its SHA-256
// digest (taken once, as the build does) and the style element by that nonce.
import http from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const PAGE_PATH = fileURLToPath(new URL('../../web/overlay.html', import.meta.url));
export const STYLE_NONCE_PLACEHOLDER = '__WEXLY_STYLE_NONCE__';

// The stored policy, before the per-page additions.
export const BASE_POLICY = [
  ['default-src', ["'self'"]],
  ['script-src', ["'self'", "'unsafe-inline'"]],
  ['style-src', ["'self'", "'unsafe-inline'"]],
  ['img-src', ["'self'", 'data:']],
  ['connect-src', ["'self'", 'https://rankings.wexly.dev', 'http://localhost:8000']],
];

export function policyText(policy) {
  return policy.map(([name, sources]) => [name, ...sources].join(' ')).join('; ');
}

// The text of the page's one inline script, exactly as the browser hashes it.
export function inlineScriptText(html) {
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)];
  if (scripts.length !== 1) throw new Error(`expected one inline script, found ${scripts.length}`);
  return scripts[0][1];
}

export function scriptHashSource(scriptText) {
  return `'sha256-${createHash('sha256').update(scriptText, 'utf8').digest('base64')}'`;
}

export function servedPolicy(hashSource, nonce) {
  return policyText(BASE_POLICY.map(([name, sources]) => {
    if (name === 'script-src') return [name, [...sources, hashSource]];
    if (name === 'style-src') return [name, [...sources, `'nonce-${nonce}'`]];
    return [name, sources];
  }));
}

function freshNonce() {
  return randomBytes(8).readBigUInt64BE().toString();
}

// `transformPage`, when set, changes the page after its digest was taken, as a
// page altered after the build would be.
export async function startServer({ transformPage = null } = {}) {
  const page = readFileSync(PAGE_PATH, 'utf8');
  const hashSource = scriptHashSource(inlineScriptText(page));
  const state = { requests: [], transformPage, hashSource };

  const server = http.createServer((req, res) => {
    state.requests.push(req.url);
    if (req.url === '/favicon.ico') {
      // The browser asks for a tab icon on its own; the page never does.
      res.writeHead(204);
      res.end();
      return;
    }
    if (req.method !== 'GET' || req.url !== '/overlay.html') {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const nonce = freshNonce();
    const source = state.transformPage ? state.transformPage(page) : page;
    const body = source.replaceAll(STYLE_NONCE_PLACEHOLDER, nonce);
    res.writeHead(200, {
      'Content-Type': 'text/html; charset=utf-8',
      'Content-Security-Policy': servedPolicy(hashSource, nonce),
      'Cache-Control': 'no-store',
    });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  state.url = `http://127.0.0.1:${port}/overlay.html`;
  state.close = () => new Promise((resolve) => server.close(resolve));
  return state;
}
