// Stat cards, number and cost display, price table and the activity heat-map.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageSession, settled, dashboard, text, realisticDashboard } from './harness.js';

const session = pageSession();


const showing = (statsOverrides) => ({ fixtures: { get_dashboard_data: { ok: dashboard(statsOverrides) } } });

const cards = (page) => page.evaluate(() =>
  ['statTokens', 'statMessages', 'statSessions', 'statTools', 'statCost']
    .map((id) => document.getElementById(id).textContent));

// The drawn heat-map: grid tracks, and per tile its level and tooltip.
const heatMap = (page) => page.evaluate(() => {
  const grid = document.getElementById('activityGrid');
  return {
    rows: grid.style.gridTemplateRows,
    cols: grid.style.gridTemplateColumns,
    tiles: [...grid.children].map((t) => `${t.dataset.level}|${t.title}`),
    summary: document.getElementById('activitySummary').textContent,
  };
});

async function showRange(page, range) {
  await page.click(`[data-range="${range}"]`);
  return heatMap(page);
}

// The same through the button's own click, without waiting for the pointer: for
// many records in a row.
async function pressRange(page, range) {
  await page.evaluate((r) => document.querySelector(`[data-range="${r}"]`).click(), range);
  return heatMap(page);
}

test('number display, cost display, price rows and levels', async () => {
  await session.withPage({}, async (page) => {
    const results = await page.evaluate(() => {
      const fmts = [null, undefined, 0, 7, 999, 1000, 1150, 1250, 999949, 999950, 1000000, 1e9]
        .map((n) => [n === undefined ? 'undefined' : n, fmt(n)]);
      const costs = [0, 0.0099, 0.01, 0.125, 1.005, 18, 999.99, 999.995, 1000, 1234.5]
        .map((c) => [c, fmtCost(c)]);
      // One million tokens of each kind: the sum of the row's four prices.
      const millionEach = { inputTokens: 1e6, outputTokens: 1e6, cacheReadInputTokens: 1e6, cacheCreationInputTokens: 1e6 };
      const prices = ['claude-opus-4-6', 'claude-opus-4-5-20251101', 'claude-opus-4-1-20250805', 'claude-opus-4-20250514',
        'claude-3-opus-20240229', 'claude-sonnet-4-5', 'claude-haiku-4-5', 'claude-haiku-3-5-x', 'claude-haiku-3',
        'claude-3-5-haiku', 'Claude-Opus-4-1', 'gpt-5']
        .map((m) => [m, Math.round(estimateCost({ [m]: millionEach }) * 1000) / 1000]);
      const levels = [[1, 2, 3, 4, 5, 6, 7, 8], [3, 3, 3, 9], [0, 5], [0, 0], [7]].map((counts) => {
        const t = calculateThresholds(counts);
        return [t, counts.map((c) => getLevel(c, t))];
      });
      return { fmts, costs, prices, levels, cols: getOverlayMaxCols() };
    });
    assert.deepEqual(results.fmts, [
      [null, '—'], ['undefined', '—'], [0, '0'], [7, '7'], [999, '999'], [1000, '1.0K'],
      [1150, '1.1K'], // 1.15 is stored just below the half
      [1250, '1.3K'], // an exact half rounds up
      [999949, '999.9K'], [999950, '1000.0K'], [1000000, '1.0M'], [1e9, '1000.0M'],
    ]);
    assert.deepEqual(results.costs, [
      [0, '$0.00'], [0.0099, '$0.00'], [0.01, '$0.01'], [0.125, '$0.13'], [1.005, '$1.00'], [18, '$18.00'],
      [999.99, '$999.99'], [999.995, '$1000.00'], [1000, '$1.0K'], [1234.5, '$1.2K'],
    ]);
    assert.deepEqual(results.prices, [
      ['claude-opus-4-6', 36.75], ['claude-opus-4-5-20251101', 36.75], ['claude-opus-4-1-20250805', 110.25],
      ['claude-opus-4-20250514', 110.25], ['claude-3-opus-20240229', 22.05], ['claude-sonnet-4-5', 22.05],
      ['claude-haiku-4-5', 7.35], ['claude-haiku-3-5-x', 5.88], ['claude-haiku-3', 1.83],
      ['claude-3-5-haiku', 22.05], ['Claude-Opus-4-1', 22.05], ['gpt-5', 22.05],
    ]);
    assert.deepEqual(results.levels, [
      [[1, 3, 5, 7], [1, 1, 1, 2, 2, 3, 3, 4]],
      [[1, 3, 3, 9], [1, 1, 1, 3]],
      [[1, 5, 5, 5], [0, 1]],
      [[0, 0, 0, 0], [0, 0]],
      [[1, 7, 7, 7], [1]],
    ]);
    assert.equal(results.cols, 29);
  });
});

test('the cards sum tokens with the cache, tool calls over the days, and price every model', async () => {
  const record = {
    modelUsage: {
      'claude-sonnet-4-5': { inputTokens: 1e6, outputTokens: 1e6, cacheReadInputTokens: 0, cacheCreationInputTokens: 0 },
      'claude-haiku-4-5': { inputTokens: 0, outputTokens: 0, cacheReadInputTokens: 300000, cacheCreationInputTokens: 0 },
    },
    dailyActivity: [
      { date: '2025-03-10', messageCount: 10, sessionCount: 1, toolCallCount: 4 },
      { date: '2025-03-11', messageCount: 5, sessionCount: 1, toolCallCount: 900 },
      { date: '2025-03-12', messageCount: 5, sessionCount: 1 },
    ],
    totalMessages: 20,
    totalSessions: 3,
  };
  await session.withPage(showing(record), async (page) => {
    assert.deepEqual(await cards(page), ['2.3M', '20', '3', '904', '$18.03']);

    // A record without stats changes nothing; one without totals shows dashes.
    await page.evaluate(() => window.__stub.emit('metrics-updated', { recentSessions: [] }));
    assert.deepEqual(await cards(page), ['2.3M', '20', '3', '904', '$18.03']);
    await page.evaluate(() => window.__stub.emit('metrics-updated', { stats: { modelUsage: { 'x-model': {} } } }));
    assert.deepEqual(await cards(page), ['0', '—', '—', '0', '$0.00']);
  });
});

// Where the panel's blocks sit, to the hundredth of a pixel, and how many
// leaderboard rows are wholly in view.
const layout = (page) => page.evaluate(() => {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100);
  };
  const list = document.getElementById('leaderboard');
  const inList = list.getBoundingClientRect();
  return {
    panel: box(document.querySelector('.panel')),
    grid: box(document.querySelector('.stats-row')),
    cards: [...document.querySelectorAll('.stat-card')].map(box),
    leaderboard: box(list),
    rowsInView: [...list.querySelectorAll('.lb-row')].filter((row) => {
      const r = row.getBoundingClientRect();
      return r.top >= inList.top && r.bottom <= inList.bottom && r.left >= inList.left && r.right <= inList.right;
    }).length,
  };
});

// Per card value: its text, whether it is wider than its box, and how it overflows.
const valueFits = (page) => page.evaluate(() =>
  ['statTokens', 'statMessages', 'statSessions', 'statTools', 'statCost'].map((id) => {
    const el = document.getElementById(id);
    const style = getComputedStyle(el);
    return {
      text: el.textContent,
      cut: el.scrollWidth > el.clientWidth,
      style: [style.overflowX, style.textOverflow, style.whiteSpace].join(' '),
    };
  }));

test('the largest figures keep every card, the grid and the leaderboard at their sizes, cut with an ellipsis', async () => {
  const MAX = 18446744073709551615; // 2^64 - 1, as the record's counts top out
  const maxed = { inputTokens: MAX, outputTokens: MAX, cacheReadInputTokens: MAX, cacheCreationInputTokens: MAX };
  const largest = dashboard({
    modelUsage: { 'claude-opus-4-1': maxed, 'claude-sonnet-4-5': maxed, 'claude-haiku-4-5': maxed },
    dailyActivity: [{ date: '2025-03-12', messageCount: MAX, sessionCount: MAX, toolCallCount: MAX }],
    totalMessages: MAX,
    totalSessions: MAX,
  });
  await session.withPage({ fixtures: { get_dashboard_data: { ok: realisticDashboard() } } }, async (page) => {
    const small = await layout(page);
    assert.ok(small.rowsInView >= 2, `${small.rowsInView} leaderboard rows in view`);
    const CUT = 'hidden ellipsis nowrap';
    assert.deepEqual((await valueFits(page)).map((v) => [v.cut, v.style]), new Array(5).fill([false, CUT]));

    await page.evaluate((d) => window.__stub.emit('metrics-updated', d), largest);
    assert.deepEqual(await layout(page), small);
    // The whole figure stays the element's text; only what shows of it is cut.
    const fits = await valueFits(page);
    assert.deepEqual(fits.slice(0, 4), [
      { text: '221360928884514.6M', cut: true, style: CUT },
      { text: '18446744073709.6M', cut: true, style: CUT },
      { text: '18446744073709.6M', cut: true, style: CUT },
      { text: '18446744073709.6M', cut: true, style: CUT },
    ]);
    // The card across both columns has room for the largest cost there is.
    assert.match(fits[4].text, /^\$\d{13}\.\dK$/);
    assert.deepEqual([fits[4].cut, fits[4].style], [false, CUT]);
  });
});

test('a metrics-updated event before the dashboard answer is overtaken by the later answer', async () => {
  await session.withPage({ fixtures: { get_dashboard_data: { hold: true } } }, async (page) => {
    await page.evaluate(() => window.__stub.emit('metrics-updated', { stats: { totalMessages: 5 } }));
    assert.equal(await text(page, '#statMessages'), '5');
    await page.evaluate(() => window.__stub.release('get_dashboard_data', { ok: { stats: { totalMessages: 6 } } }));
    await settled(page);
    assert.equal(await text(page, '#statMessages'), '6');
  });
});

test('hours view: UTC hours of today only, 4 rows by 6 columns, column by column', async () => {
  // 02:00 UTC is still the day before in New York: the view must stay on the UTC day.
  const now = Date.parse('2025-03-12T02:00:00Z');
  const hourCounts = {
    '2025-03-12:0': 1, '2025-03-12:12': 3, '2025-03-12:23': 5, '2025-03-12:7': 1,
    7: 2, // the older key form, the hour alone: counts whatever the day
    '2025-03-11:5': 9, '2025-03-12:24': 4, '2025-03-12:x': 8, 'nonsense': 8,
  };
  await session.withPage({ now, timezoneId: 'America/New_York', ...showing({ hourCounts }) }, async (page) => {
    const drawn = await heatMap(page);
    assert.equal(drawn.rows, 'repeat(4, 10px)');
    assert.equal(drawn.cols, 'repeat(6, 10px)');
    assert.equal(drawn.tiles.length, 24);
    assert.deepEqual([0, 5, 7, 12, 13, 23].map((h) => drawn.tiles[h]), [
      '1|12 AM: 1 msgs', '0|5 AM: 0 msgs', '1|7 AM: 3 msgs', '1|12 PM: 3 msgs', '0|1 PM: 0 msgs', '3|11 PM: 5 msgs',
    ]);
    assert.equal(drawn.summary, '4 active hours today');
    const place = await page.evaluate(() => [...document.querySelectorAll('.activity-tile')].map((t) => {
      const r = t.getBoundingClientRect();
      return [r.left, r.top];
    }));
    assert.equal(place[1][0], place[0][0], 'hour 1 sits under hour 0');
    assert.ok(place[1][1] > place[0][1]);
    assert.ok(place[4][0] > place[0][0], 'hour 4 starts the next column');
    assert.equal(place[4][1], place[0][1]);

    for (const [counts, summary] of [[{ '2025-03-12:3': 1 }, '1 active hour today'], [{}, '0 active hours today']]) {
      await page.evaluate((c) => window.__stub.emit('metrics-updated', { stats: { hourCounts: c } }), counts);
      assert.equal((await heatMap(page)).summary, summary);
    }
  });
});

test('days and weeks views without data: 30 days after 2 pads, 5 weeks after 3 pads', async () => {
  await session.withPage(showing({}), async (page) => {
    const days = await showRange(page, '1d');
    assert.equal(days.cols, 'repeat(8, 10px)');
    assert.equal(days.tiles.length, 32);
    assert.deepEqual(days.tiles.slice(0, 3), ['0|', '0|', '0|Tue, Feb 11: 0 msgs']);
    assert.equal(days.tiles[31], '0|Wed, Mar 12: 0 msgs');
    assert.equal(days.summary, '0 active days');

    const weeks = await showRange(page, '1w');
    assert.equal(weeks.cols, 'repeat(2, 10px)');
    assert.deepEqual(weeks.tiles, [
      '0|', '0|', '0|', '0|Week of Feb 11: 0 msgs', '0|Week of Feb 18: 0 msgs',
      '0|Week of Feb 25: 0 msgs', '0|Week of Mar 4: 0 msgs', '0|Week of Mar 11: 0 msgs',
    ]);
    assert.equal(weeks.summary, '0 active weeks');
  });
});

test('days view: today alone gives yesterday and today; the current day is the last tile', async () => {
  const dailyActivity = [{ date: '2025-03-12', messageCount: 4, sessionCount: 1, toolCallCount: 0 }];
  await session.withPage(showing({ dailyActivity }), async (page) => {
    const days = await showRange(page, '1d');
    assert.equal(days.cols, 'repeat(1, 10px)');
    assert.deepEqual(days.tiles, ['0|', '0|', '0|Tue, Mar 11: 0 msgs', '1|Wed, Mar 12: 4 msgs']);
    assert.equal(days.summary, '1 active day');
  });
});

test('a first date far in the past keeps only the newest tiles that fit', async () => {
  const dailyActivity = [
    { date: '2019-06-01', messageCount: 3, sessionCount: 1, toolCallCount: 0 },
    { date: '2025-03-12', messageCount: 9, sessionCount: 1, toolCallCount: 0 },
  ];
  await session.withPage(showing({ dailyActivity }), async (page) => {
    const days = await showRange(page, '1d');
    assert.equal(days.tiles.length, 116);
    assert.equal(days.cols, 'repeat(29, 10px)');
    assert.equal(days.tiles[0], '0|Sun, Nov 17: 0 msgs');
    assert.equal(days.tiles[115], '1|Wed, Mar 12: 9 msgs');
    assert.equal(days.summary, '1 active day');

    const weeks = await showRange(page, '1w');
    assert.equal(weeks.tiles.length, 116);
    assert.match(weeks.tiles[115], /^1\|Week of Mar \d+: 9 msgs$/);
  });
});

test('weeks view: chunks of 7 from the oldest day, local labels, levels and summary', async () => {
  const dailyActivity = [
    { date: '2025-02-25', messageCount: 4, sessionCount: 1, toolCallCount: 0 },
    { date: '2025-03-05', messageCount: 2, sessionCount: 1, toolCallCount: 0 },
    { date: '2025-03-12', messageCount: 6, sessionCount: 1, toolCallCount: 0 },
  ];
  // The first day key is Monday 2025-02-24; behind UTC its midnight is Sunday evening.
  for (const [timezoneId, firstLabel] of [['UTC', 'Feb 24'], ['America/New_York', 'Feb 23']]) {
    await session.withPage({ timezoneId, ...showing({ dailyActivity }) }, async (page) => {
      const weeks = await showRange(page, '1w');
      assert.equal(weeks.cols, 'repeat(1, 10px)');
      assert.deepEqual(weeks.tiles.slice(0, 2), ['0|', `2|Week of ${firstLabel}: 4 msgs`]);
      assert.deepEqual(weeks.tiles.slice(2).map((t) => t.replace(/Week of \w+ \d+/, 'W')), ['1|W: 2 msgs', '3|W: 6 msgs']);
      assert.equal(weeks.summary, '3 active weeks');
    });
  }
});

test('days and weeks views skip a day key they cannot read and draw the record as without it', async () => {
  // Eight days of use in March 2026, the first on the 1st: the views start the day before.
  const now = Date.parse('2026-03-20T15:30:00Z');
  const row = (date, messageCount) => ({ date, messageCount, sessionCount: 1, toolCallCount: 0 });
  const eightDays = ['2026-03-01', '2026-03-02', '2026-03-05', '2026-03-08', '2026-03-11', '2026-03-14', '2026-03-17', '2026-03-20']
    .map((date, i) => row(date, 3 + i * 4));
  const unreadable = [
    '+10000-01-01', // the UTC day of 9999-12-31T23:59:59-12:00
    '-0001-12-31', // the UTC day of 0000-01-01T00:00:00+01:00
    '2026-02-30', '2026-02-29', '', 'garbage', '2026-3-1', '2026-03-01T00:00:00Z',
  ];
  await session.withPage({ now, ...showing({ dailyActivity: eightDays }) }, async (page) => {
    const without = {};
    for (const range of ['1d', '1w']) without[range] = await showRange(page, range);
    assert.equal(without['1d'].summary, '8 active days');
    assert.equal(without['1d'].tiles.length, 24);
    assert.deepEqual(without['1d'].tiles.slice(3, 5), ['0|Sat, Feb 28: 0 msgs', '1|Sun, Mar 1: 3 msgs']);
    assert.equal(without['1w'].summary, '3 active weeks');

    for (const key of unreadable) {
      for (const dailyActivity of [[row(key, 50), ...eightDays], [...eightDays, row(key, 50)]]) {
        await page.evaluate((d) => window.__stub.emit('metrics-updated', { stats: { dailyActivity: d } }), dailyActivity);
        for (const range of ['1d', '1w']) {
          assert.deepEqual(await pressRange(page, range), without[range], `${JSON.stringify(key)}, ${range}`);
        }
      }
    }
  });
});

test('the range switch moves the highlight, draws nothing before the first record, and ignores clicks beside the buttons', async () => {
  await session.withPage({ fixtures: { get_dashboard_data: { hold: true } } }, async (page) => {
    const active = () => page.evaluate(() =>
      [...document.querySelectorAll('.activity-toggle .active')].map((b) => b.dataset.range));
    await page.click('[data-range="1d"]');
    assert.deepEqual(await active(), ['1d']);
    assert.deepEqual((await heatMap(page)).tiles, []);

    await page.evaluate(() => window.__stub.release('get_dashboard_data', { ok: { stats: {} } }));
    await settled(page);
    assert.equal((await heatMap(page)).tiles.length, 32, 'the record draws the selected range');

    await page.click('.activity-toggle', { position: { x: 1, y: 1 } });
    assert.deepEqual(await active(), ['1d']);
    assert.equal((await showRange(page, '1h')).tiles.length, 24);
    assert.deepEqual(await active(), ['1h']);
  });
});

// The days and weeks views as first written: every day from the earliest one up to
// today, then the newest that fit. Runs in the page, so it steps in the page's zone.
function plainViews({ dailyActivity, most }) {
  const byDate = new Map();
  for (const row of dailyActivity) byDate.set(row.date, row.messageCount);
  const dayLabel = new Intl.DateTimeFormat('en-US', { weekday: 'short', month: 'short', day: 'numeric' });
  const weekLabel = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' });
  const now = new Date();
  const earliest = [...byDate.keys()].sort()[0];
  const numDays = Math.ceil((now - Date.parse(earliest + 'T00:00:00Z')) / 86400000) + 1;
  const days = [];
  for (let i = numDays - 1; i >= 0; i--) {
    const d = new Date(now);
    d.setDate(d.getDate() - i);
    const key = d.toISOString().slice(0, 10);
    days.push({ key, count: byDate.get(key) || 0, title: dayLabel.format(d) });
  }
  const weeks = [];
  for (let i = 0; i < days.length; i += 7) {
    const chunk = days.slice(i, i + 7);
    const start = new Date(chunk[0].key + 'T00:00:00Z');
    weeks.push({
      count: chunk.reduce((sum, d) => sum + d.count, 0),
      title: 'Week of ' + weekLabel.format(start),
    });
  }
  const draw = (items, unit) => {
    const kept = items.slice(Math.max(0, items.length - most));
    const sorted = kept.map((it) => it.count).filter((c) => c > 0).sort((a, b) => a - b);
    const q = (f) => sorted[Math.floor(sorted.length * f)];
    const level = (c) => (c <= 0 ? 0 : c <= q(0.25) ? 1 : c <= q(0.5) ? 2 : c <= q(0.75) ? 3 : 4);
    const pads = Math.ceil(kept.length / 4) * 4 - kept.length;
    const active = kept.filter((it) => it.count > 0).length;
    return {
      tiles: [...new Array(pads).fill('0|'), ...kept.map((it) => `${level(it.count)}|${it.title}: ${it.count} msgs`)],
      summary: `${active} active ${unit}${active === 1 ? '' : 's'}`,
    };
  };
  return { '1d': draw(days, 'day'), '1w': draw(weeks, 'week') };
}

test('days and weeks views build only the tiles that fit, as from every day since the earliest', async () => {
  const DAY = 86400000;
  const behind = (now, back) => new Date(now - back * DAY).toISOString().slice(0, 10);
  const spanOf = (now, date) => Math.ceil((now - Date.parse(date + 'T00:00:00Z')) / DAY) + 1;
  const row = (date, messageCount) => ({ date, messageCount, sessionCount: 1, toolCallCount: 0 });
  // Most of the last `span` days used, with counts enough for every level.
  const recent = (now, span) => Array.from({ length: span }, (_, back) => back)
    .filter((back) => back % 4 !== 1)
    .map((back) => row(behind(now, back), 1 + ((back * 37) % 50)));

  // Each case: its label and the record. Seven first days in a row put the cut between
  // weeks at each of its seven places. A record whose first day is too old for the
  // plain build is checked against one whose first day is about three years back and
  // gives the same cut; one whose first date is no day key, against the record without it.
  const cases = (now) => [
    ...[0, 1, 2, 3, 4, 5, 6].map((k) => [
      `first day ${1095 + k} days back`, [row(behind(now, 1095 + k), 5), ...recent(now, 300)],
    ]),
    ['days cut, every week kept', [row(behind(now, 400), 5), ...recent(now, 300)]],
    ['nothing cut', [row(behind(now, 60), 5), ...recent(now, 60)]],
    ['only tomorrow: today alone', [row(behind(now, -1), 5)]],
    ['a first day far ahead: no day', [row('2999-01-01', 5)]],
    ['a first date that does not parse: skipped', [row('', 5), ...recent(now, 300)]],
    ['0001-01-01', [row('0001-01-01', 5), ...recent(now, 300)]],
    ['the oldest date a script reads, no day key: skipped', [row('-271821-04-20', 5), ...recent(now, 300)]],
  ];
  const notDayKeys = ['', '-271821-04-20'];
  const standIn = (now, record) => {
    const dailyActivity = record.filter((r) => !notDayKeys.includes(r.date));
    const first = dailyActivity[0].date;
    if (spanOf(now, first) <= 2000) return dailyActivity;
    const back = [1095, 1096, 1097, 1098, 1099, 1100, 1101]
      .find((b) => (spanOf(now, behind(now, b)) - spanOf(now, first)) % 7 === 0);
    return [row(behind(now, back), 5), ...dailyActivity.slice(1)];
  };

  const zones = [
    ['UTC', Date.parse('2025-03-12T15:30:00Z')],
    ['America/New_York', Date.parse('2025-03-10T03:30:00Z')], // 23:30, the evening after the clocks went forward
    ['Europe/Berlin', Date.parse('2025-10-26T00:30:00Z')], // 02:30, the hour that comes twice
    ['Pacific/Apia', Date.parse('2012-06-01T10:00:00Z')], // its 30 December 2011 never happened
  ];
  for (const [timezoneId, now] of zones) {
    await session.withPage({ now, timezoneId, ...showing({}) }, async (page) => {
      for (const [name, dailyActivity] of cases(now)) {
        const want = await page.evaluate(plainViews, { dailyActivity: standIn(now, dailyActivity), most: 116 });
        await page.evaluate((d) => window.__stub.emit('metrics-updated', { stats: { dailyActivity: d } }), dailyActivity);
        for (const range of ['1d', '1w']) {
          const { tiles, summary } = await pressRange(page, range);
          assert.deepEqual({ tiles, summary }, want[range], `${timezoneId}, ${name}, ${range}`);
        }
      }
    });
  }

  // In UTC the kept weeks are easy to count back: the newest starts (span - 1) mod 7
  // days before today, the oldest kept one 115 weeks before that.
  const now = Date.parse('2025-03-12T15:30:00Z');
  const label = (back) =>
    new Date(now - back * DAY).toLocaleDateString('en-US', { timeZone: 'UTC', month: 'short', day: 'numeric' });
  const dailyActivity = [row('0001-01-01', 5), ...recent(now, 300)];
  const newest = (spanOf(now, '0001-01-01') - 1) % 7;
  await session.withPage({ now, ...showing({ dailyActivity }) }, async (page) => {
    const days = await showRange(page, '1d');
    assert.equal(days.tiles.length, 116);
    assert.match(days.tiles[0], /^\d\|Sun, Nov 17: \d+ msgs$/);
    assert.match(days.tiles[115], /^\d\|Wed, Mar 12: \d+ msgs$/);
    const weeks = await showRange(page, '1w');
    assert.equal(weeks.tiles.length, 116);
    assert.match(weeks.tiles[0], new RegExp(`^\\d\\|Week of ${label(newest + 115 * 7)}: \\d+ msgs$`));
    assert.match(weeks.tiles[115], new RegExp(`^\\d\\|Week of ${label(newest)}: \\d+ msgs$`));

    // The redraw takes as many date steps as for a first day three years back.
    const steps = (record) => page.evaluate((d) => {
      const setDate = Date.prototype.setDate;
      let n = 0;
      Date.prototype.setDate = function (...args) { n++; return setDate.apply(this, args); };
      try {
        window.__stub.emit('metrics-updated', { stats: { dailyActivity: d } });
      } finally {
        Date.prototype.setDate = setDate;
      }
      return n;
    }, record);
    for (const range of ['1d', '1w']) {
      await pressRange(page, range);
      assert.equal(await steps(dailyActivity), await steps(standIn(now, dailyActivity)), range);
    }
  });
});
