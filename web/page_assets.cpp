#include "web/page_assets.h"

#include <array>

namespace vornel::web {

namespace {

constexpr std::string_view kIndex = R"html(<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Vornel</title>
<link rel="icon" href="data:,">
<link rel="stylesheet" href="/app.css">
<script src="/app.js" defer></script>
</head>
<body>
<header>
  <h1>Vornel <span id="node"></span></h1>
  <div id="link" class="link"><span id="port"></span> <span id="state"></span></div>
  <dl id="counters" class="counters"></dl>
  <p id="summary" class="summary"></p>
</header>
<main id="packs"></main>
<p id="offline" class="offline" hidden></p>
</body>
</html>
)html";

constexpr std::string_view kCss = R"css(:root { color-scheme: light dark; font-family: "NanumGothic", sans-serif; }
body { margin: 0.5rem; }
h1 { font-size: 1.3rem; margin: 0.2rem 0; }
#node { font-weight: normal; opacity: 0.7; }
.link { margin: 0.2rem 0; }
#state { font-weight: bold; }
.counters { display: flex; flex-wrap: wrap; gap: 0.2rem 1rem; margin: 0.3rem 0; font-size: 0.85rem; }
.counters div { display: flex; gap: 0.3rem; }
.counters dt { opacity: 0.7; }
.counters dd { margin: 0; font-variant-numeric: tabular-nums; }
#packs { display: grid; grid-template-columns: repeat(auto-fill, minmax(17rem, 1fr)); gap: 0.6rem; }
.pack { border: 1px solid #8888; border-radius: 0.4rem; padding: 0.5rem; }
.pack h2 { font-size: 1.1rem; margin: 0 0 0.3rem; display: flex; justify-content: space-between; }
.pack .badge { font-size: 0.8rem; font-weight: normal; }
.pack.stale { opacity: 0.5; background: repeating-linear-gradient(45deg, #8881 0 8px, transparent 8px 16px); }
.pack table { width: 100%; border-collapse: collapse; font-size: 0.9rem; }
.pack td { padding: 0.05rem 0.2rem; }
.pack td.v { text-align: right; font-variant-numeric: tabular-nums; }
.alarms { display: flex; flex-wrap: wrap; gap: 0.2rem; margin: 0.3rem 0; padding: 0; list-style: none; font-size: 0.8rem; }
.alarms li { border: 1px solid #8888; border-radius: 0.2rem; padding: 0 0.3rem; opacity: 0.5; }
.alarms li.on { opacity: 1; background: #d33; color: #fff; border-color: #d33; }
canvas { width: 100%; height: 4rem; display: block; }
.summary { margin: 0.2rem 0 0.4rem; font-size: 0.9rem; }
.pack.alarm { border-color: #d33; border-width: 2px; }
.offline { position: fixed; bottom: 0; left: 0; right: 0; margin: 0; padding: 0.3rem; background: #d33; color: #fff; text-align: center; }
)css";

// Everything shown goes in through textContent, never as markup.
constexpr std::string_view kJs = R"js('use strict';
(() => {
  // One language per page: Korean, as the window, or English where the browser prefers it;
  // ?lang=ko or ?lang=en chooses.
  const asked = new URLSearchParams(location.search).get('lang');
  const preferred = (navigator.languages && navigator.languages[0]) || navigator.language || 'ko';
  const lang = asked === 'en' || asked === 'ko' ? asked : preferred.startsWith('en') ? 'en' : 'ko';
  document.documentElement.lang = lang;
  const TEXT = {
    ko: {
      states: { closed: '닫힘', open: '열림', polling: '폴링 중', lost: '포트 끊김',
                reconnecting: '다시 연결 중', waiting: '포트를 기다리는 중' },
      counters: { requests: '요청', accepted: '정상 응답', silences: '무응답',
                  writeFailures: '쓰기 실패', receiveDroppedBytes: '버린 수신 바이트',
                  mqttSent: 'MQTT 보냄', mqttDropped: 'MQTT 버림',
                  samplesRecorded: '기록한 샘플', samplesDropped: '버린 샘플' },
      // The server names each refusal by the field that failed.
      rejected: (reason) => '거부 (' + ({ LEN: '길이', command: '명령', 'second ID': '두 번째 ID',
                                         checksum: '체크섬' }[reason] || reason) + ')',
      stale: '응답 없음', never: '응답 없음',
      summary: (alarm, stale, all) => '경보 ' + alarm + ' · 응답 없음 ' + stale + ' · 전체 ' + all,
      tooMany: '열린 페이지가 너무 많습니다', gone: '연결 끊김: 모니터가 응답하지 않습니다',
      cut: '연결 끊김', retry: (s) => s + '초 뒤 다시 연결',
    },
    en: {
      states: { closed: 'closed', open: 'open', polling: 'polling', lost: 'port lost',
                reconnecting: 'reconnecting', waiting: 'waiting for the port' },
      counters: { requests: 'requests', accepted: 'accepted', silences: 'silences',
                  writeFailures: 'write failures', receiveDroppedBytes: 'dropped bytes',
                  mqttSent: 'MQTT sent', mqttDropped: 'MQTT dropped',
                  samplesRecorded: 'samples recorded', samplesDropped: 'samples dropped' },
      rejected: (reason) => 'rejected (' + (reason === 'LEN' ? 'length' : reason) + ')',
      stale: 'no reply', never: 'never heard',
      summary: (alarm, stale, all) => alarm + ' in alarm · ' + stale + ' silent · ' + all + ' packs',
      tooMany: 'Too many pages open', gone: 'Disconnected: the monitor does not answer',
      cut: 'Disconnected', retry: (s) => 'retrying in ' + s + ' s',
      alarms: { overVoltage: 'Over-voltage', underVoltage: 'Under-voltage',
                chargeOverCurrent: 'Charge over-current', dischargeOverCurrent: 'Discharge over-current',
                highTemperature: 'High temperature', lowTemperature: 'Low temperature', bmuError: 'BMU error' },
    },
  }[lang];

  let table = null;      // the values and alarms, from the server
  const packs = new Map();  // id -> { el, cells, alarms, badge, canvas, graph, state }
  let spanMs = 600000;

  const $ = (id) => document.getElementById(id);
  const make = (tag, cls, text) => {
    const el = document.createElement(tag);
    if (cls) el.className = cls;
    if (text !== undefined) el.textContent = text;
    return el;
  };
  // A 24-hour clock, the same in both languages.
  const clock = (ms) => {
    const d = new Date(ms);
    return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
  };

  function valueText(info, raw) {
    const neg = raw < 0, mag = Math.abs(raw), div = 10 ** info.decimals;
    let text = String(Math.floor(mag / div));
    if (info.decimals > 0) text += '.' + String(mag % div).padStart(info.decimals, '0');
    return (neg ? '- ' : '') + text;
  }

  function buildPack(id) {
    const el = make('section', 'pack stale');
    el.dataset.id = id;
    const h = make('h2', null, 'ID ' + id);
    const badge = make('span', 'badge', '');
    h.append(badge);
    el.append(h);
    const t = make('table');
    const cells = [];
    for (const info of table.values) {
      const tr = make('tr');
      const v = make('td', 'v', '');
      v.dataset.key = info.key;
      tr.append(make('td', null, lang === 'en' ? info.name : info.caption), v,
                make('td', 'u', lang === 'en' ? info.enUnit : info.unit));
      t.append(tr);
      cells.push(v);
    }
    el.append(t);
    const ul = make('ul', 'alarms');
    const alarms = [];
    for (const a of table.alarms) {
      const li = make('li', null, lang === 'en' ? TEXT.alarms[a.key] || a.key : a.caption);
      li.dataset.key = a.key;
      ul.append(li);
      alarms.push(li);
    }
    el.append(ul);
    const canvas = make('canvas');
    el.append(canvas);
    return { el, cells, alarms, badge, canvas, graph: [], state: null };
  }

  function showPack(p) {
    const view = packs.get(p.id);
    if (!view) return;
    view.state = p;
    view.el.classList.toggle('stale', p.stale);
    // A silent pack keeps the time of its last reply beside the word.
    view.badge.textContent = !p.seen ? TEXT.never : p.stale ? TEXT.stale + ' · ' + clock(p.lastReply) : clock(p.lastReply);
    table.values.forEach((info, i) => { view.cells[i].textContent = !p.seen ? '—' : info.hex ? p.hexText[info.key] : valueText(info, p.raw[i]); });
    table.alarms.forEach((a, i) => { view.alarms[i].classList.toggle('on', p.seen && p.alarms[i]); });
    view.el.classList.toggle('alarm', p.seen && p.alarms.some((on) => on));
    if (p.seen && !p.stale && (view.graph.length === 0 || view.graph[view.graph.length - 1][0] < p.lastReply)) {
      view.graph.push([p.lastReply, p.raw[0], p.raw[1]]);
      draw(view);
    }
    arrange();
  }

  // Packs in alarm first, then the silent ones, then the rest, each by ID; and the count of
  // each above them, so that a rack's trouble is in view without scrolling.
  function arrange() {
    const rank = (v) => (v.el.classList.contains('alarm') ? 0 : v.el.classList.contains('stale') ? 1 : 2);
    const views = [...packs.values()].sort((a, b) => rank(a) - rank(b) || (a.el.dataset.id < b.el.dataset.id ? -1 : 1));
    const main = $('packs');
    views.forEach((v, i) => { if (main.children[i] !== v.el) main.insertBefore(v.el, main.children[i] || null); });
    const alarm = views.filter((v) => rank(v) === 0).length;
    const stale = views.filter((v) => v.el.classList.contains('stale')).length;
    $('summary').textContent = TEXT.summary(alarm, stale, views.length);
  }

  // The canvas drawn at the device's pixel ratio for the size its box has; the line breaks
  // where the pack was silent, and keeps clear of the labels at its left.
  function draw(view) {
    const g = view.graph, c = view.canvas, ctx = c.getContext('2d');
    const end = g.length ? g[g.length - 1][0] : Date.now(), start = end - spanMs;
    while (g.length && g[0][0] < start) g.shift();
    const ratio = window.devicePixelRatio || 1, w = c.clientWidth, h = c.clientHeight;
    if (c.width !== Math.round(w * ratio) || c.height !== Math.round(h * ratio)) {
      c.width = Math.round(w * ratio);
      c.height = Math.round(h * ratio);
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    if (g.length < 2) return;
    let lo = Infinity, hi = -Infinity;
    for (const pt of g) { lo = Math.min(lo, pt[1]); hi = Math.max(hi, pt[1]); }
    if (hi === lo) { hi += 1; lo -= 1; }
    const v = table.values[0];
    ctx.font = '10px sans-serif';
    const labels = [valueText(v, hi) + ' ' + v.unit, valueText(v, lo) + ' ' + v.unit];
    const left = Math.ceil(Math.max(...labels.map((t) => ctx.measureText(t).width))) + 6;
    const steps = [];
    for (let i = 1; i < g.length; i++) steps.push(g[i][0] - g[i - 1][0]);
    steps.sort((a, b) => a - b);
    const gap = Math.max(3 * steps[Math.floor(steps.length / 2)], 2000);
    ctx.strokeStyle = '#2a7';
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    g.forEach((pt, i) => {
      const x = left + (pt[0] - start) / spanMs * (w - left);
      const y = h - 4 - (pt[1] - lo) / (hi - lo) * (h - 8);
      if (i === 0 || pt[0] - g[i - 1][0] > gap) ctx.moveTo(x, y); else ctx.lineTo(x, y);
    });
    ctx.stroke();
    ctx.fillStyle = getComputedStyle(c).color;
    ctx.fillText(labels[0], 2, 10);
    ctx.fillText(labels[1], 2, h - 2);
  }
  window.addEventListener('resize', () => { for (const view of packs.values()) draw(view); });

  function showLink(link) {
    $('port').textContent = link.port;
    $('state').textContent = TEXT.states[link.state] || link.state;
    $('state').dataset.state = link.state;
    const dl = $('counters');
    dl.replaceChildren();
    const add = (name, value) => {
      const d = make('div');
      d.append(make('dt', null, name), make('dd', null, String(value)));
      dl.append(d);
    };
    add(TEXT.counters.requests, link.requests);
    add(TEXT.counters.accepted, link.accepted);
    for (const [reason, n] of Object.entries(link.rejected)) add(TEXT.rejected(reason), n);
    for (const key of ['silences', 'writeFailures', 'receiveDroppedBytes', 'mqttSent', 'mqttDropped',
                       'samplesRecorded', 'samplesDropped']) {
      if (key in link) add(TEXT.counters[key], link[key]);
    }
  }

  function showState(state) {
    table = { values: state.values, alarms: state.alarms };
    $('node').textContent = state.node;
    const main = $('packs');
    const keep = new Map();
    for (const p of state.packs) {
      const view = packs.get(p.id) || buildPack(p.id);
      keep.set(p.id, view);
    }
    packs.clear();
    main.replaceChildren();
    for (const [id, view] of keep) { packs.set(id, view); main.append(view.el); }
    for (const p of state.packs) showPack(p);
    arrange();
    showLink(state.link);
  }

  async function loadGraphs() {
    try {
      const r = await fetch('/api/graphs', { cache: 'no-store' });
      const g = await r.json();
      spanMs = g.spanMs;
      for (const [id, points] of Object.entries(g.packs)) {
        const view = packs.get(id);
        if (!view) continue;
        const newer = view.graph.filter((pt) => points.length === 0 || pt[0] > points[points.length - 1][0]);
        view.graph = points.concat(newer);
        draw(view);
      }
    } catch (e) { /* the graphs fill from the stream */ }
  }

  // The stream again after any error, sooner at first, then every 4 s; a browser's own
  // retry gives up after an error status (too many pages open) and says nothing of why.
  let delay = 1000;
  let retryTimer = 0;
  let first = true;
  function connect() {
    const source = new EventSource('/api/events');
    source.addEventListener('state', (e) => {
      delay = 1000;
      showState(JSON.parse(e.data));
      $('offline').hidden = true;
      if (first) { first = false; loadGraphs(); }
    });
    source.addEventListener('pack', (e) => { if (table) showPack(JSON.parse(e.data)); });
    source.addEventListener('link', (e) => { if (table) showLink(JSON.parse(e.data)); });
    source.addEventListener('error', () => { source.close(); retry(); });
  }
  async function retry() {
    let why = TEXT.gone;
    try {
      const r = await fetch('/api/events', { method: 'HEAD', cache: 'no-store' });
      why = r.status === 503 ? TEXT.tooMany : TEXT.cut;
    } catch (e) { /* nothing answers: the monitor is gone */ }
    const banner = $('offline');
    banner.textContent = why + ' (' + TEXT.retry(Math.round(delay / 1000)) + ')';
    banner.hidden = false;
    clearTimeout(retryTimer);
    retryTimer = setTimeout(connect, delay);
    delay = Math.min(delay * 2, 4000);
  }
  connect();
})();
)js";

constexpr std::array<PageAsset, 3> kAssets = {{
    {"/", "text/html; charset=utf-8", kIndex},
    {"/app.js", "text/javascript; charset=utf-8", kJs},
    {"/app.css", "text/css; charset=utf-8", kCss},
}};

}  // namespace

const PageAsset* FindPageAsset(std::string_view path) {
  for (const PageAsset& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace vornel::web
