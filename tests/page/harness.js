// Shared set-up of the page tests: headless Chromium, the page served under its
// policy, and a stand-in for the program's global script object.
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';
import { startServer } from './server.js';

const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

// A Wednesday afternoon in UTC; tests that care about dates pick their own.
export const DEFAULT_NOW = Date.parse('2025-03-12T15:30:00Z');

export const NINE_COMMANDS = [
  'get_autostart_enabled', 'set_autostart_enabled', 'get_ranking_identity', 'get_my_ranking',
  'get_leaderboard', 'get_dashboard_data', 'set_username', 'hide_overlay', 'open_ranking_website',
];

export const USER_HASH = '3f9c2a7e-1b4d-4c8e-9a6f-5d2b7e1c0a94';

export function leaderboardRows(n) {
  return Array.from({ length: n }, (_, i) => ({
    username: `player_${i + 1}`, points: 5000 - i * 137, games_played: 0,
  }));
}

export function stats(overrides = {}) {
  return {
    version: 1,
    lastComputedDate: '2025-03-12',
    dailyActivity: [],
    dailyModelTokens: [],
    modelUsage: {},
    totalSessions: 0,
    totalMessages: 0,
    longestSession: null,
    firstSessionDate: null,
    hourCounts: {},
    totalSpeculationTimeSavedMs: 0,
    ...overrides,
  };
}

export function dashboard(statsOverrides = {}) {
  return { stats: stats(statsOverrides), recentSessions: [] };
}

// Answers of the nine commands; each entry is { ok }, { err }, { hold } or a
// list of those used in turn (the last one repeats).
export function defaultFixtures() {
  return {
    get_autostart_enabled: { ok: false },
    set_autostart_enabled: { ok: null },
    get_ranking_identity: {
      ok: {
        user_hash: USER_HASH, username: 'night_owl', team_hash: null, team_name: null,
        sync_settings: {
          tokens: true, messages: true, sessions: true, tool_calls: true, prompts: false,
          prompt_hashes: true, daily_breakdown: true, model_names: true, hour_activity: true,
        },
        last_synced: null,
      },
    },
    get_my_ranking: { ok: { tier: { tier: 'Gold' }, metrics: { weighted_score: 312.4 }, ranks: { weighted: { rank: 7, percentile: 2.5 } } } },
    get_leaderboard: { ok: leaderboardRows(12) },
    get_dashboard_data: { ok: dashboard() },
    set_username: { ok: { ok: true } },
    hide_overlay: { ok: null },
    open_ranking_website: { ok: null },
  };
}

// Runs in the page before its own script.
function standIn({ fixtures }) {
  const calls = [];
  const handlers = {};
  const held = [];
  const turn = {};
  const clipboard = [];
  const violations = [];

  function answerFor(cmd) {
    const fixture = fixtures[cmd];
    if (fixture === undefined) return { err: `Command ${cmd} not found` };
    if (!Array.isArray(fixture)) return fixture;
    turn[cmd] = (turn[cmd] ?? -1) + 1;
    return fixture[Math.min(turn[cmd], fixture.length - 1)];
  }
  function settle(answer, resolve, reject) {
    if ('err' in answer) reject(answer.err);
    else resolve(structuredClone(answer.ok));
  }

  window.__WEXLY__ = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        const answer = answerFor(cmd);
        return new Promise((resolve, reject) => {
          if (answer.hold) held.push({ cmd, resolve, reject });
          else settle(answer, resolve, reject);
        });
      },
    },
    event: {
      listen(name, handler) {
        (handlers[name] ||= []).push(handler);
        return Promise.resolve(() => {});
      },
    },
  };
  Object.defineProperty(Navigator.prototype, 'clipboard', {
    configurable: true,
    get: () => ({ writeText: (text) => { clipboard.push(text); return Promise.resolve(); } }),
  });
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));

  window.__stub = {
    calls, clipboard, violations,
    listened: () => Object.keys(handlers),
    emit(name, payload) {
      for (const h of handlers[name] || []) h({ event: name, id: 1, payload: structuredClone(payload) });
    },
    heldCount: (cmd) => held.filter((h) => h.cmd === cmd).length,
    release(cmd, answer) {
      const i = held.findIndex((h) => h.cmd === cmd);
      const [h] = held.splice(i, 1);
      settle(answer, h.resolve, h.reject);
    },
  };
}

export async function launchBrowser() {
  // Playwright runs the browser headless with a fresh temporary profile of its own.
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

// Opens the page under a paused fake clock; timers move only with page.clock.runFor.
export async function openPage(browser, server, {
  fixtures = {}, now = DEFAULT_NOW, timezoneId = 'UTC', waitForLoad = true,
} = {}) {
  const context = await browser.newContext({ viewport: { width: 380, height: 620 }, timezoneId, locale: 'en-US' });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
  await page.clock.install({ time: now - 1000 });
  await page.clock.pauseAt(now);
  await page.addInitScript(standIn, { fixtures: { ...defaultFixtures(), ...fixtures } });
  await page.goto(server.url);
  if (waitForLoad) await settled(page);
  return { page, context, consoleErrors, close: () => context.close() };
}

// One browser and one served page for the tests of a file: started before its
// first test, closed after its last. `withPage` opens a page for one test and
// closes it whatever the test does.
export function pageSession() {
  const session = {
    browser: null,
    server: null,
    open: (options) => openPage(session.browser, session.server, options),
    async withPage(options, body) {
      const opened = await session.open(options);
      try {
        await body(opened.page, opened);
      } finally {
        await opened.close();
      }
    },
  };
  before(async () => {
    session.browser = await launchBrowser();
    session.server = await startServer();
  });
  after(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

// Lets pending answers and their handlers run.
export async function settled(page) {
  for (let i = 0; i < 3; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
}

export const calls = (page) => page.evaluate(() => window.__stub.calls);
export const commandNames = async (page) => (await calls(page)).map((c) => c.cmd);
export const text = (page, selector) => page.locator(selector).innerText();

// Two months of steady use, for the screenshot and the whole-page check.
export function realisticDashboard(now = DEFAULT_NOW) {
  const dailyActivity = [];
  for (let i = 60; i >= 0; i--) {
    if (i % 7 === 3) continue;
    const date = new Date(now - i * 86400000).toISOString().slice(0, 10);
    const messageCount = 20 + ((i * 37) % 90);
    dailyActivity.push({ date, messageCount, sessionCount: 1 + (i % 4), toolCallCount: messageCount * 2 });
  }
  const today = new Date(now).toISOString().slice(0, 10);
  const hourCounts = {};
  for (const [hour, count] of [[8, 4], [9, 12], [10, 18], [11, 7], [13, 22], [14, 30], [15, 9]]) {
    hourCounts[`${today}:${hour}`] = count;
  }
  return dashboard({
    dailyActivity,
    modelUsage: {
      'claude-opus-4-5-20251101': { inputTokens: 1840000, outputTokens: 412000, cacheReadInputTokens: 28400000, cacheCreationInputTokens: 2100000 },
      'claude-sonnet-4-5-20250929': { inputTokens: 3200000, outputTokens: 905000, cacheReadInputTokens: 51000000, cacheCreationInputTokens: 4300000 },
      'claude-haiku-4-5-20251001': { inputTokens: 610000, outputTokens: 88000, cacheReadInputTokens: 1200000, cacheCreationInputTokens: 150000 },
    },
    totalMessages: dailyActivity.reduce((s, d) => s + d.messageCount, 0),
    totalSessions: 143,
    hourCounts,
  });
}
