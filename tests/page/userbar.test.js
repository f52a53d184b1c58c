// Start order, timer, name editor, identity copy, launch-at-login switch,
// tier badge, rank line and leaderboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  pageSession, settled, calls, commandNames, text,
  NINE_COMMANDS, USER_HASH, leaderboardRows,
} from './harness.js';

const session = pageSession();

async function tick(page, ms) {
  await page.clock.runFor(ms);
  await settled(page);
}

const identity = (username) => ({ ok: { user_hash: USER_HASH, username } });
const hasClass = (page, sel, cls) => page.locator(sel).evaluate((el, c) => el.classList.contains(c), cls);
const isVisible = (page, sel) => page.locator(sel).isVisible();


test('start order: switch, identity, then ranking, leaderboard and dashboard; both refresh every 120 s', async () => {
  await session.withPage({ fixtures: { get_ranking_identity: { hold: true } } }, async (page) => {
    assert.deepEqual(await commandNames(page), ['get_autostart_enabled', 'get_ranking_identity']);
    assert.deepEqual(await page.evaluate(() => window.__stub.listened()), ['metrics-updated']);

    await page.evaluate(() => window.__stub.release('get_ranking_identity',
      { ok: { user_hash: '3f9c2a7e-1b4d-4c8e-9a6f-5d2b7e1c0a94', username: 'night_owl' } }));
    await settled(page);
    const started = await calls(page);
    assert.deepEqual(started.map((c) => c.cmd), [
      'get_autostart_enabled', 'get_ranking_identity', 'get_my_ranking', 'get_leaderboard', 'get_dashboard_data',
    ]);
    assert.deepEqual(started[2].args, { userHash: USER_HASH });

    await tick(page, 119_999);
    assert.equal((await calls(page)).length, 5, 'no refresh before 120 s');
    await tick(page, 1);
    assert.deepEqual((await commandNames(page)).slice(5), ['get_leaderboard', 'get_my_ranking']);
    await tick(page, 120_000);
    assert.deepEqual((await commandNames(page)).slice(7), ['get_leaderboard', 'get_my_ranking']);

    // Hide and the footer link: one call each, and the page stays where it is.
    const url = page.url();
    await page.click('#btnHide');
    await page.click('#linkFull');
    await settled(page);
    assert.deepEqual((await commandNames(page)).slice(9), ['hide_overlay', 'open_ranking_website']);
    assert.equal(page.url(), url);
  });
});

test('before any answer the page shows its load state', async () => {
  const held = Object.fromEntries(['get_autostart_enabled', 'get_ranking_identity'].map((c) => [c, { hold: true }]));
  await session.withPage({ fixtures: held }, async (page) => {
    const shown = await page.evaluate(() => {
      const t = (id) => document.getElementById(id).textContent;
      const visible = (id) => document.getElementById(id).checkVisibility({ opacityProperty: true });
      return {
        texts: ['username', 'userHash', 'tierBadge', 'rankNumber', 'leaderboard', 'usernameFeedback', 'hashFeedback']
          .map((id) => t(id).trim()),
        visible: ['username', 'usernamePrompt', 'usernameEditRow', 'usernameError', 'usernameFeedback', 'hashFeedback']
          .filter(visible),
        badge: document.getElementById('tierBadge').className,
        switchOn: document.getElementById('autostart').checked,
        cards: ['statTokens', 'statMessages', 'statSessions', 'statTools', 'statCost'].map(t),
        range: document.querySelector('.activity-toggle .active').dataset.range,
        grid: document.getElementById('activityGrid').children.length + t('activitySummary'),
      };
    });
    assert.deepEqual(shown, {
      texts: ['Loading...✎', '...', '🥄 Bronze', '#—', 'Loading leaderboard...', 'Saved!', 'Copied!'],
      visible: ['username'],
      badge: 'tier-badge tier-bronze',
      switchOn: false,
      cards: ['—', '—', '—', '—', '—'],
      range: '1h',
      grid: '0',
    });
  });
});

test('a failed identity load never asks for the ranking and leaves the user bar in its load state', async () => {
  await session.withPage({ fixtures: { get_ranking_identity: { err: 'poisoned lock: another task failed inside' } } },
    async (page, { consoleErrors }) => {
      await tick(page, 120_000);
      await page.click('#userHash');
      await settled(page);
      assert.deepEqual(await commandNames(page), [
        'get_autostart_enabled', 'get_ranking_identity', 'get_leaderboard', 'get_dashboard_data', 'get_leaderboard',
      ]);
      assert.equal(await text(page, '#username'), 'Loading...✎');
      assert.equal(await text(page, '#userHash'), '...');
      assert.equal(await hasClass(page, '#hashFeedback', 'show'), false);
      assert.deepEqual(await page.evaluate(() => window.__stub.clipboard), []);
      assert.ok(consoleErrors.includes('Failed to load identity: poisoned lock: another task failed inside'));
    });
});

test('an identity without a name opens the editor with the prompt and an empty, focused input', async () => {
  for (const username of [null, '']) {
    await session.withPage({ fixtures: { get_ranking_identity: identity(username) } }, async (page) => {
      assert.equal(await isVisible(page, '#usernameEditRow'), true);
      assert.equal(await isVisible(page, '#usernamePrompt'), true);
      assert.equal(await isVisible(page, '#username'), false);
      assert.equal(await page.inputValue('#usernameInput'), '');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'usernameInput');
      assert.equal(await text(page, '#userHash'), '3f9c2a7e...');
      assert.equal(await page.locator('#username').textContent(), 'Anonymous✎');
    });
  }
});

test('a named identity keeps the editor closed; a click opens it without the prompt; Escape and outside clicks close it', async () => {
  await session.withPage({}, async (page) => {
    assert.equal(await isVisible(page, '#usernameEditRow'), false);
    assert.equal(await text(page, '#username'), 'night_owl✎');

    await page.click('#username');
    assert.equal(await isVisible(page, '#usernameEditRow'), true);
    assert.equal(await isVisible(page, '#usernamePrompt'), false);
    assert.deepEqual(await page.evaluate(() => {
      const input = document.getElementById('usernameInput');
      return [input.value, input.selectionStart, input.selectionEnd, document.activeElement === input];
    }), ['night_owl', 0, 9, true]);

    await page.press('#usernameInput', 'Escape');
    assert.equal(await isVisible(page, '#usernameEditRow'), false);
    assert.equal(await isVisible(page, '#username'), true);

    await page.click('#username');
    await page.fill('#usernameInput', 'x');
    await page.click('#usernameInput');
    assert.equal(await isVisible(page, '#usernameEditRow'), true, 'a click inside the editor keeps it open');
    await page.click('#leaderboard');
    assert.equal(await isVisible(page, '#usernameEditRow'), false);
    assert.equal(await isVisible(page, '#usernameError'), false);
    assert.equal(await text(page, '#username'), 'night_owl✎');
    assert.ok(!(await commandNames(page)).includes('set_username'));
  });
});

test('a first-launch editor closed by an outside click hides its prompt', async () => {
  await session.withPage({ fixtures: { get_ranking_identity: identity(null) } }, async (page) => {
    await page.click('.lb-header');
    assert.equal(await isVisible(page, '#usernameEditRow'), false);
    assert.equal(await isVisible(page, '#usernamePrompt'), false);
    assert.equal(await page.locator('#username').textContent(), 'Anonymous✎');
  });
});

test('the editor starts from the shown name: empty for Anonymous, markup kept as text', async () => {
  for (const [name, inInput] of [['Anonymous', ''], ['<img src=x>&co', '<img src=x>&co']]) {
    await session.withPage({ fixtures: { get_ranking_identity: identity(name) } }, async (page) => {
      assert.equal(await page.locator('#username img').count(), 0);
      assert.equal(await page.locator('#username').textContent(), `${name}✎`);
      assert.equal(await isVisible(page, '#usernameEditRow'), false);
      await page.click('#username');
      assert.equal(await page.inputValue('#usernameInput'), inInput);
    });
  }
});

test('validation messages, on typing and on save', async () => {
  await session.withPage({}, async (page) => {
    await page.click('#username');
    const cases = [
      ['ab', 'Min 3 characters'],
      ['   ', 'Username is required'],
      ['two words', 'Only letters, numbers, underscores'],
      ['naïve_name', 'Only letters, numbers, underscores'],
      ['Good_Name_42', null],
    ];
    for (const [value, message] of cases) {
      await page.fill('#usernameInput', value);
      assert.equal(await hasClass(page, '#usernameInput', 'invalid'), message !== null, value);
      assert.equal(await isVisible(page, '#usernameError'), message !== null, value);
      if (message) assert.equal(await text(page, '#usernameError'), message);
    }
    assert.equal(await page.evaluate(() => validateUsername('a'.repeat(21))), 'Max 20 characters');
    assert.equal(await page.evaluate(() => validateUsername('a'.repeat(20))), null);

    await page.fill('#usernameInput', 'ab');
    await page.press('#usernameInput', 'Enter');
    await page.click('#btnSaveUsername');
    assert.equal(await text(page, '#usernameError'), 'Min 3 characters');
    assert.ok(!(await commandNames(page)).includes('set_username'));
  });
});

test('Enter and a click on Save during one save send one request; success shows the trimmed name and flashes', async () => {
  await session.withPage({ fixtures: { set_username: { hold: true } } }, async (page) => {
    await page.click('#username');
    await page.fill('#usernameInput', '  code_wizard  ');
    await page.press('#usernameInput', 'Enter');
    await page.press('#usernameInput', 'Enter');
    await page.click('#btnSaveUsername');
    const saves = (await calls(page)).filter((c) => c.cmd === 'set_username');
    assert.deepEqual(saves.map((c) => c.args), [{ userHash: USER_HASH, username: 'code_wizard' }]);
    assert.equal(await isVisible(page, '#usernameEditRow'), true, 'the editor waits for the answer');

    await page.evaluate(() => window.__stub.release('set_username', { ok: { success: true } }));
    await settled(page);
    assert.equal(await text(page, '#username'), 'code_wizard✎');
    assert.equal(await isVisible(page, '#usernameEditRow'), false);
    assert.equal(await hasClass(page, '#usernameFeedback', 'show'), true);
    await tick(page, 1500);
    assert.equal(await hasClass(page, '#usernameFeedback', 'show'), false);
  });
});

test('a rejected save shows its text under the input and keeps the editor open', async () => {
  const cases = [
    ['Server error: {"error":"Username already taken"}', 'Server error: {"error":"Username already taken"}'],
    ['Error:  Network error: connection refused', 'Network error: connection refused'],
  ];
  for (const [rejection, shown] of cases) {
    await session.withPage({ fixtures: { set_username: { err: rejection } } }, async (page, { consoleErrors }) => {
      await page.click('#username');
      await page.fill('#usernameInput', 'taken_name');
      await page.click('#btnSaveUsername');
      await settled(page);
      assert.equal(await text(page, '#usernameError'), shown);
      assert.equal(await isVisible(page, '#usernameEditRow'), true);
      assert.equal(await page.inputValue('#usernameInput'), 'taken_name');
      assert.equal(await hasClass(page, '#usernameInput', 'invalid'), false);
      assert.equal(await text(page, '#username'), 'night_owl✎');
      assert.ok(consoleErrors.includes(`Failed to save username: ${rejection}`));

      // The save is over: a second one goes out.
      await page.click('#btnSaveUsername');
      await settled(page);
      assert.equal((await commandNames(page)).filter((c) => c === 'set_username').length, 2);
    });
  }
});

test('a click on the short identity copies the full hash; the flash ends 1.5 s after the first click', async () => {
  await session.withPage({}, async (page) => {
    await page.click('#userHash');
    await tick(page, 1000);
    await page.click('#userHash');
    assert.equal(await hasClass(page, '#hashFeedback', 'show'), true);
    await tick(page, 500);
    assert.equal(await hasClass(page, '#hashFeedback', 'show'), false);
    assert.deepEqual(await page.evaluate(() => window.__stub.clipboard), [USER_HASH, USER_HASH]);
  });
});

test('the launch-at-login switch starts from the answer and flips back when a change is refused', async () => {
  const fixtures = {
    get_autostart_enabled: { ok: true },
    set_autostart_enabled: [{ ok: null }, { err: 'Failed to enable autostart: denied' }],
  };
  await session.withPage({ fixtures }, async (page, { consoleErrors }) => {
    assert.equal(await page.isChecked('#autostart'), true);
    await page.click('.switch');
    await settled(page);
    assert.equal(await page.isChecked('#autostart'), false);
    await page.click('.switch');
    await settled(page);
    assert.equal(await page.isChecked('#autostart'), false, 'the refused change is undone');
    const sets = (await calls(page)).filter((c) => c.cmd === 'set_autostart_enabled');
    assert.deepEqual(sets.map((c) => c.args), [{ enabled: false }, { enabled: true }]);
    assert.ok(consoleErrors.includes('Failed to toggle autostart: Failed to enable autostart: denied'));
  });
});

test('tier badge and rank line follow each ranking answer', async () => {
  // Each answer arrives on a 120-s tick; a line that an answer does not set keeps its text.
  const steps = [
    [{ tier: { tier: 'Gold' } }, 'tier-gold', '🏆 Gold', '#—'],
    [{ tier: { tier: ['Gold'] } }, 'tier-bronze', '🥄 Bronze', '#—'],
    [{ tier: { tier: 'gold' }, ranks: { weighted: 7 } }, 'tier-bronze', '🥄 Bronze', '#7 globally'],
    [{ metrics: { weighted_score: 499.9 }, ranks: { weighted: { rank: 7, percentile: 2.5 } } }, 'tier-gold', '🏆 Gold', '#7 · Top 2.5%'],
    [{ metrics: { weighted_score: 1000 }, ranks: { weighted: { rank: 3, percentile: 0 } } }, 'tier-diamond', '⭐ Diamond', '#3 globally'],
    [{ tier: { tier: 'Platinum' }, metrics: { weighted_score: 5 }, ranks: {} }, 'tier-platinum', '💎 Platinum', '#3 globally'],
    [{ metrics: { weighted_score: 50 }, ranks: { weighted: { percentile: 4 } } }, 'tier-silver', '🪙 Silver', '#3 globally'],
    [null, 'tier-silver', '🪙 Silver', '#3 globally'],
    [{ metrics: { weighted_score: 'lots' } }, 'tier-bronze', '🥄 Bronze', '#3 globally'],
    [{}, 'tier-bronze', '🥄 Bronze', '#3 globally'],
  ];
  const fixtures = { get_my_ranking: steps.map(([ok]) => ({ ok })) };
  await session.withPage({ fixtures }, async (page) => {
    for (const [i, [answer, tierClass, badge, rank]] of steps.entries()) {
      if (i > 0) await tick(page, 120_000);
      const shown = await page.evaluate(() => [
        document.getElementById('tierBadge').className,
        document.getElementById('tierBadge').textContent,
        document.getElementById('rankNumber').textContent,
      ]);
      assert.deepEqual(shown, [`tier-badge ${tierClass}`, badge, rank], JSON.stringify(answer));
    }
  });
});

test('leaderboard: ten rows with medals, own row, escaped names and number display; both placeholders', async () => {
  const rows = leaderboardRows(50);
  rows[1] = { username: '', points: 999, games_played: 0 };
  rows[2] = { username: '<b>Bob</b> & "co"', points: 1000, games_played: 0 };
  rows[3] = { username: 'night_owl', points: 999950, games_played: 0 };
  rows[4] = { username: 'big', points: 1e9, games_played: 0 };
  rows[5] = { username: 'nothing', games_played: 0 };
  const fixtures = {
    get_leaderboard: [{ hold: true }, { ok: [] }, { err: 'Failed to fetch leaderboard: 503 Service Unavailable - down' }, { ok: null }],
  };
  await session.withPage({ fixtures }, async (page, { consoleErrors }) => {
    const read = () => page.evaluate(() => [...document.querySelectorAll('#leaderboard > *')].map((el) => ({
      cls: el.className,
      cells: [...el.children].map((c) => `${c.className}|${c.textContent}`),
      text: el.children.length ? undefined : el.textContent,
    })));
    assert.deepEqual(await read(), [{ cls: 'loading', cells: [], text: 'Loading leaderboard...' }]);

    await page.evaluate((r) => window.__stub.release('get_leaderboard', { ok: r }), rows);
    await settled(page);
    const drawn = await read();
    assert.equal(drawn.length, 10);
    assert.deepEqual(drawn.slice(0, 7), [
      { cls: 'lb-row', cells: ['lb-rank gold|1', 'lb-name|player_1', 'lb-score|5.0K'], text: undefined },
      { cls: 'lb-row', cells: ['lb-rank silver|2', 'lb-name|?', 'lb-score|999'], text: undefined },
      { cls: 'lb-row', cells: ['lb-rank bronze|3', 'lb-name|<b>Bob</b> & "co"', 'lb-score|1.0K'], text: undefined },
      { cls: 'lb-row me', cells: ['lb-rank|4', 'lb-name|night_owl', 'lb-score|1000.0K'], text: undefined },
      { cls: 'lb-row', cells: ['lb-rank|5', 'lb-name|big', 'lb-score|1000.0M'], text: undefined },
      { cls: 'lb-row', cells: ['lb-rank|6', 'lb-name|nothing', 'lb-score|—'], text: undefined },
      { cls: 'lb-row', cells: ['lb-rank|7', 'lb-name|player_7', 'lb-score|4.2K'], text: undefined },
    ]);
    assert.equal(drawn[9].cells[0], 'lb-rank|10');

    await tick(page, 120_000);
    assert.deepEqual(await read(), [{ cls: 'loading', cells: [], text: 'No entries yet' }]);
    await tick(page, 120_000);
    assert.deepEqual(await read(), [{ cls: 'loading', cells: [], text: 'Failed to load' }]);
    assert.ok(consoleErrors.includes('Failed to load leaderboard: Failed to fetch leaderboard: 503 Service Unavailable - down'));
    await tick(page, 120_000);
    assert.deepEqual(await read(), [{ cls: 'loading', cells: [], text: 'No entries yet' }]);
  });
});

test('a failed leaderboard load after a good one replaces the rows', async () => {
  const fixtures = { get_leaderboard: [{ ok: leaderboardRows(3) }, { err: 'Failed to parse leaderboard response: eof' }] };
  await session.withPage({ fixtures }, async (page) => {
    assert.equal(await page.locator('.lb-row').count(), 3);
    await tick(page, 120_000);
    assert.equal(await page.locator('.lb-row').count(), 0);
    assert.equal(await text(page, '#leaderboard'), 'Failed to load');
  });
});

test('the page calls only its nine commands', async () => {
  await session.withPage({}, async (page) => {
    await page.click('#username');
    await page.fill('#usernameInput', 'valid_name');
    await page.press('#usernameInput', 'Enter');
    await page.click('.switch');
    await page.click('[data-range="1w"]');
    await page.click('#userHash');
    await page.click('#btnHide');
    await page.click('#linkFull');
    await tick(page, 240_000);
    const used = new Set(await commandNames(page));
    assert.deepEqual([...used].sort(), [...NINE_COMMANDS].sort());
    assert.deepEqual(await page.evaluate(() => window.__stub.violations), [], 'nothing the page did was blocked');
  });
});
