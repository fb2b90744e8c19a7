// Draws the page's logo, a 287 x 86 PNG: a blue shield with a white check mark and a blocky wordmark.
// The picture is pure arithmetic and the encoder fixes every choice (filter, compression level), so a
// run writes the same bytes every time: the build never depends on a binary file kept in the tree.
//
// Usage: node scripts/make-logo.mjs [output path]   (default: generated/logo.png beside this folder)
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

export const WIDTH = 287;
export const HEIGHT = 86;

const DARK_BLUE = [1, 73, 142];
const BLUE = [1, 98, 189];
const LIGHT_BLUE = [120, 170, 222];
const WHITE = [255, 255, 255];

// The shield: flat top, straight sides down to `shoulder`, then sides curving in to a point.
const SHIELD = { left: 10, top: 7, width: 64, height: 72, shoulder: 0.42 };

function insideShield(x, y, inset) {
  const halfWidth = SHIELD.width / 2 - inset;
  const cx = SHIELD.left + SHIELD.width / 2;
  const top = SHIELD.top + inset;
  const bottom = SHIELD.top + SHIELD.height - inset * 1.6;
  if (y < top || y > bottom) return false;
  const v = (y - top) / (bottom - top);
  const u = Math.abs(x - cx) / halfWidth;
  if (v <= SHIELD.shoulder) return u <= 1;
  const t = (v - SHIELD.shoulder) / (1 - SHIELD.shoulder);
  return u <= 1 - Math.pow(t, 1.7);
}

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

const CHECK = [[27, 41], [38, 53], [58, 28]];
const CHECK_HALF_THICKNESS = 4.2;

function shieldColour(x, y) {
  if (!insideShield(x, y, 0)) return null;
  if (!insideShield(x, y, 4)) return DARK_BLUE;
  const d = Math.min(distanceToSegment(x, y, CHECK[0], CHECK[1]), distanceToSegment(x, y, CHECK[1], CHECK[2]));
  return d <= CHECK_HALF_THICKNESS ? WHITE : BLUE;
}

// A 5 x 7 block alphabet with just the letters of the wordmark.
const GLYPHS = {
  B: ['11110', '10001', '10001', '11110', '10001', '10001', '11110'],
  R: ['11110', '10001', '10001', '11110', '10100', '10010', '10001'],
  I: ['11111', '00100', '00100', '00100', '00100', '00100', '11111'],
  G: ['01110', '10001', '10000', '10111', '10001', '10001', '01111'],
  H: ['10001', '10001', '10001', '11111', '10001', '10001', '10001'],
  T: ['11111', '00100', '00100', '00100', '00100', '00100', '00100'],
  M: ['10001', '11011', '10101', '10101', '10001', '10001', '10001'],
  O: ['01110', '10001', '10001', '10001', '10001', '10001', '01110'],
};
const WORD = 'BRIGHTMOOR';
const SCALE = 3;
const LETTER_GAP = 4;
const TEXT_LEFT = 92;
const TEXT_TOP = 24;
const RULE = { top: 54, height: 3 };

function wordmarkColour(x, y) {
  const letterWidth = 5 * SCALE + LETTER_GAP;
  const textWidth = WORD.length * letterWidth - LETTER_GAP;
  if (y >= RULE.top && y < RULE.top + RULE.height && x >= TEXT_LEFT && x < TEXT_LEFT + textWidth) {
    return LIGHT_BLUE;
  }
  const row = Math.floor((y - TEXT_TOP) / SCALE);
  if (x < TEXT_LEFT || row < 0 || row >= 7) return null;
  const letter = Math.floor((x - TEXT_LEFT) / letterWidth);
  const offset = x - TEXT_LEFT - letter * letterWidth;
  if (letter >= WORD.length || offset >= 5 * SCALE) return null;
  return GLYPHS[WORD[letter]][row][Math.floor(offset / SCALE)] === '1' ? BLUE : null;
}

// RGBA rows, each shield pixel averaged over 4 x 4 samples so its edges are smooth.
export function drawLogo() {
  const rgba = Buffer.alloc(WIDTH * HEIGHT * 4);
  const samples = 4;
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const px = x + (sx + 0.5) / samples;
          const py = y + (sy + 0.5) / samples;
          const c = shieldColour(px, py) ?? wordmarkColour(px, py);
          if (c) { r += c[0]; g += c[1]; b += c[2]; a += 1; }
        }
      }
      const i = (y * WIDTH + x) * 4;
      if (a > 0) {
        rgba[i] = Math.round(r / a);
        rgba[i + 1] = Math.round(g / a);
        rgba[i + 2] = Math.round(b / a);
        rgba[i + 3] = Math.round((255 * a) / (samples * samples));
      }
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 6; // RGBA
  const stride = width * 4;
  const raw = Buffer.alloc((stride + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (stride + 1)] = 0; // filter: none
    rgba.copy(raw, y * (stride + 1) + 1, y * stride, (y + 1) * stride);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const here = dirname(fileURLToPath(import.meta.url));
  const out = resolve(process.argv[2] ?? resolve(here, '..', 'generated', 'logo.png'));
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out, encodePng(WIDTH, HEIGHT, drawLogo()));
}
