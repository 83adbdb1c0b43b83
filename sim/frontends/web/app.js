// The board in the page: the LCD, LEDs and display as the server sends them,
// the keys, buttons and controls sent back, UART0 as a console.
'use strict';

const W = 320, H = 240, ROW = W / 2;
const canvas = document.getElementById('lcd');
const ctx = canvas.getContext('2d', { alpha: false });
const image = ctx.createImageData(W, H);
const statusEl = document.getElementById('status');
const noticeEl = document.getElementById('notice');
const uartEl = document.getElementById('uart');
const speedEl = document.getElementById('speed');
const pauseEl = document.getElementById('pause');
const KEY_LABELS = '0123456789ABCDEF';

// What the tests and the curious may look at.
const tavu = window.tavu = { connected: false, session: 0, status: null, errors: [], notices: [], frames: 0 };

// Grey level g (0 white .. 15 black) as the window draws it.
const grey = new Uint8Array(16).map((_, g) => 255 - 17 * g);
for (let i = 0; i < W * H; ++i) {
  image.data.set([255, 255, 255, 255], i * 4);
}
ctx.putImageData(image, 0, 0);

// Whole device pixels per LCD pixel, as many as fit beside the panel.
function fit() {
  const dpr = window.devicePixelRatio || 1;
  const room = Math.max(W, Math.min(window.innerWidth - 420, (window.innerHeight - 260) * W / H));
  const k = Math.max(1, Math.floor(room * dpr / W));
  canvas.style.width = (W * k / dpr) + 'px';
  canvas.style.height = (H * k / dpr) + 'px';
}
window.addEventListener('resize', fit);
fit();

function drawRows(bytes) {
  const d = image.data;
  for (let at = 1; at + 1 + ROW <= bytes.length; at += 1 + ROW) {
    const y = bytes[at];
    let p = y * W * 4;
    for (let i = 0; i < ROW; ++i) {
      const b = bytes[at + 1 + i];
      const hi = grey[b >> 4], lo = grey[b & 15];
      d[p] = d[p + 1] = d[p + 2] = hi; p += 4;
      d[p] = d[p + 1] = d[p + 2] = lo; p += 4;
    }
  }
  ctx.putImageData(image, 0, 0);
  ++tavu.frames;
}

let decoder = new TextDecoder();
const KEEP = 100000;
function showUart(bytes) {
  const text = decoder.decode(bytes, { stream: true });
  const atEnd = uartEl.scrollTop + uartEl.clientHeight >= uartEl.scrollHeight - 4;
  let all = uartEl.textContent + text;
  if (all.length > KEEP) all = all.slice(all.length - KEEP);
  uartEl.textContent = all;
  if (atEnd) uartEl.scrollTop = uartEl.scrollHeight;
}

let noticeTimer = 0;
function say(text) {
  noticeEl.textContent = text;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { noticeEl.textContent = ''; }, 4000);
}

function speedText(s) { return s > 0 ? 'x' + s : 'flat out'; }

// Only what changed is touched: an idle board costs the page next to nothing.
const shown = {};
function set(key, value, apply) {
  if (shown[key] === value) return;
  shown[key] = value;
  apply(value);
}

function showStatus(s) {
  tavu.status = s;
  const what = { running: speedText(s.speed), behind: speedText(s.speed) + ', behind', paused: 'paused',
                 halted: 'halted (debugger)', stopped: 'CPU stopped at pc ' + s.pc }[s.state] || s.state;
  set('status', 't ' + s.time.toFixed(1) + ' s \u00b7 ' + what, v => { statusEl.textContent = v; });
  set('pause', s.state === 'paused' ? 'Resume' : 'Pause', v => { pauseEl.textContent = v; });
  set('speed', String(s.speed), v => {
    if (![...speedEl.options].some(o => o.value === v)) speedEl.add(new Option(speedText(s.speed), v));
    speedEl.value = v;
  });
  set('ledL', s.leds[0], v => document.getElementById('led-left').classList.toggle('on', v));
  set('ledR', s.leds[1], v => document.getElementById('led-right').classList.toggle('on', v));
  set('segs', s.segs, v => {
    for (const r of document.querySelectorAll('#segs rect')) r.classList.toggle('on', ((v >> r.dataset.seg) & 1) === 0);
  });
  set('keys', s.keys, v => keyEls.forEach((el, k) => el.classList.toggle('down', ((v >> k) & 1) === 1)));
  set('pbL', s.buttons[0], v => document.getElementById('pb-left').classList.toggle('down', v));
  set('pbR', s.buttons[1], v => document.getElementById('pb-right').classList.toggle('down', v));
}

let ws = null, retry = 250;
function send(msg) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(msg));
}

function connect() {
  const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/ws';
  ws = new WebSocket(url);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => { tavu.connected = true; retry = 250; };
  ws.onmessage = (e) => {
    if (typeof e.data !== 'string') {
      const bytes = new Uint8Array(e.data);
      if (bytes[0] === 1) drawRows(bytes);
      else if (bytes[0] === 2) showUart(bytes.subarray(1));
      return;
    }
    const m = JSON.parse(e.data);
    if (m.type === 'hello') {
      tavu.session = m.session;
      // The server sends the console as far back as it keeps it.
      uartEl.textContent = '';
      decoder = new TextDecoder();
    } else if (m.type === 'status') showStatus(m);
    else if (m.type === 'error') { tavu.errors.push(m.message); say('refused: ' + m.message); }
    else if (m.type === 'notice') { tavu.notices.push(m.message); say(m.message); }
  };
  ws.onclose = () => {
    tavu.connected = false;
    for (const k in shown) delete shown[k];
    statusEl.textContent = 'disconnected; trying again';
    releaseAll();
    setTimeout(connect, retry);
    retry = Math.min(retry * 2, 2000);
  };
}

// Inputs: a key or button goes down with the first of mouse, touch and
// keyboard that holds it and up with the last; the board holds it 150 ms at least.
const held = new Map();
function hold(id, down) {
  const n = (held.get(id) || 0) + (down ? 1 : -1);
  if (n < 0) return;
  held.set(id, n);
  if (down ? n !== 1 : n !== 0) return;
  if (typeof id === 'number') send({ type: 'key', key: id, down });
  else send({ type: 'button', button: id, down });
}
function releaseAll() {
  for (const [id, n] of held) if (n > 0) { held.set(id, 1); hold(id, false); }
  held.clear();
}

function pressable(el, id) {
  let pointer = null;
  el.addEventListener('pointerdown', (e) => {
    if (pointer !== null || e.button !== 0) return;
    pointer = e.pointerId;
    el.setPointerCapture(e.pointerId);
    hold(id, true);
    e.preventDefault();
  });
  const up = (e) => {
    if (e.pointerId !== pointer) return;
    pointer = null;
    hold(id, false);
  };
  el.addEventListener('pointerup', up);
  el.addEventListener('pointercancel', up);
  el.addEventListener('lostpointercapture', up);
  el.addEventListener('contextmenu', (e) => e.preventDefault());
}

const keypad = document.getElementById('keypad');
const keyEls = [];
for (let k = 0; k < 16; ++k) {
  const b = document.createElement('button');
  b.className = 'key';
  b.textContent = KEY_LABELS[k];
  b.dataset.key = k;
  b.title = 'key ' + KEY_LABELS[k];
  pressable(b, k);
  keypad.appendChild(b);
  keyEls.push(b);
}
pressable(document.getElementById('pb-left'), 'left');
pressable(document.getElementById('pb-right'), 'right');

function keyboardInput(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === 'ArrowLeft') return 'left';
  if (e.key === 'ArrowRight') return 'right';
  const k = e.key.length === 1 ? KEY_LABELS.indexOf(e.key.toUpperCase()) : -1;
  return k >= 0 ? k : null;
}
const typing = (e) => e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
const keysDown = new Map();
document.addEventListener('keydown', (e) => {
  if (typing(e)) return;
  const id = keyboardInput(e);
  if (id === null) return;
  e.preventDefault();
  if (e.repeat || keysDown.has(e.code)) return;
  keysDown.set(e.code, id);
  hold(id, true);
});
document.addEventListener('keyup', (e) => {
  if (!keysDown.has(e.code)) return;
  hold(keysDown.get(e.code), false);
  keysDown.delete(e.code);
});
window.addEventListener('blur', () => {
  for (const id of keysDown.values()) hold(id, false);
  keysDown.clear();
});

pauseEl.addEventListener('click', () => send({ type: tavu.status && tavu.status.state === 'paused' ? 'resume' : 'pause' }));
speedEl.addEventListener('change', () => send({ type: 'speed', speed: Number(speedEl.value) }));
document.getElementById('reset').addEventListener('click', () => send({ type: 'reset' }));
document.getElementById('load').addEventListener('change', async (e) => {
  const file = e.target.files[0];
  e.target.value = '';
  if (!file) return;
  try {
    const r = await fetch('snapshot?name=' + encodeURIComponent(file.name), { method: 'POST', body: file });
    const answer = await r.json();
    (answer.ok ? tavu.notices : tavu.errors).push(answer.message);
    say(answer.message);
  } catch (err) {
    tavu.errors.push(String(err));
    say('the snapshot did not reach the board');
  }
});
document.getElementById('uart-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const input = document.getElementById('uart-in');
  const text = input.value + '\n';
  input.value = '';
  for (let at = 0; at < text.length; at += 100) send({ type: 'uart', text: text.slice(at, at + 100) });
});

connect();
