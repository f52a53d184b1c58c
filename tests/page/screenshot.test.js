// The whole page with realistic data: every element in view, and a screenshot
// kept in artifacts/ for a look by eye.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { pageSession, leaderboardRows, realisticDashboard } from './harness.js';

const ARTIFACTS = fileURLToPath(new URL('./artifacts/', import.meta.url));

const session = pageSession();

test('with realistic data every element of the page is in view', async () => {
  const rows = leaderboardRows(12);
  rows[3].username = 'night_owl';
  const fixtures = {
    get_leaderboard: { ok: rows },
    get_dashboard_data: { ok: realisticDashboard() },
  };
  const { page, close } = await session.open({ fixtures });
  try {
    const ids = ['autostart', 'btnHide', 'username', 'userHash', 'tierBadge', 'rankNumber', 'statTokens',
      'statMessages', 'statSessions', 'statTools', 'statCost', 'leaderboard', 'activityGrid', 'activitySummary', 'linkFull'];
    const outOfView = await page.evaluate((list) => list.filter((id) => {
      const el = id === 'autostart' ? document.querySelector('.switch') : document.getElementById(id);
      const r = el.getBoundingClientRect();
      return !(r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth);
    }), ids);
    assert.deepEqual(outOfView, []);
    assert.equal(await page.locator('.activity-tile').count(), 24);
    assert.equal(await page.locator('.lb-row.me').count(), 1);
    assert.deepEqual(await page.evaluate(() => window.__stub.violations), []);

    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTIFACTS}overlay.png` });
    await page.click('[data-range="1d"]');
    await page.screenshot({ path: `${ARTIFACTS}overlay-days.png` });
  } finally {
    await close();
  }
});
