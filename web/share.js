// SPDX-License-Identifier: MIT
// Share links: the song text in the URL fragment, read back without ever
// running anything. A link is "#z=" and base64url of the text's UTF-8
// length and CRC-32 (4 bytes each, big-endian), then the text compressed
// with the browser's own CompressionStream ("deflate-raw"): a link cut
// short fails the length or the checksum instead of opening part of a
// song. Older links, "#song=" and the plain text's base64url, still open.
const PREFIX = '#z=';
const OLD_PREFIX = '#song=';
// Chromium opens no address longer than 2 MiB (longer ones abort with
// net::ERR_ABORTED); other browsers allow as much or more.
export const MAX_LINK_CHARS = 2 * 1024 * 1024;

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

export function crc32(bytes) {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function toBase64url(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const b64 = text.replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]*$/.test(b64) || b64.length % 4 === 1) return null;
  try {
    const binary = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
    return Uint8Array.from(binary, (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

async function through(stream, bytes) {
  const out = new Response(new Blob([bytes]).stream().pipeThrough(stream));
  return new Uint8Array(await out.arrayBuffer());
}

// The link that carries text (kept as it is, carriage returns and all),
// on the page's address base.
export async function songLink(text, base) {
  const bytes = new TextEncoder().encode(text);
  const packed = await through(new CompressionStream('deflate-raw'), bytes);
  const payload = new Uint8Array(8 + packed.length);
  const view = new DataView(payload.buffer);
  view.setUint32(0, bytes.length);
  view.setUint32(4, crc32(bytes));
  payload.set(packed, 8);
  return base.split('#')[0] + PREFIX + toBase64url(payload);
}

const decodeUtf8 = (bytes) => new TextDecoder('utf-8', { fatal: true }).decode(bytes);

// What an address fragment carries: null when it is no song link, else
// {text, checked} (checked: a link with a checksum that matched), or
// {error} with why it cannot be read.
export async function songFromFragment(hash) {
  if (hash.startsWith(PREFIX)) {
    const payload = fromBase64url(hash.slice(PREFIX.length));
    if (!payload || payload.length < 8) return { error: 'it was cut short or changed: it is too short to hold a song' };
    const view = new DataView(payload.buffer);
    let bytes;
    try {
      bytes = await through(new DecompressionStream('deflate-raw'), payload.subarray(8));
    } catch {
      return { error: 'it was cut short or changed: its song does not unpack' };
    }
    if (bytes.length !== view.getUint32(0) || crc32(bytes) !== view.getUint32(4))
      return { error: 'it was cut short or changed: its checksum does not match' };
    try {
      return { text: decodeUtf8(bytes), checked: true };
    } catch {
      return { error: 'its song is not UTF-8 text' };
    }
  }
  if (hash.startsWith(OLD_PREFIX)) {
    const bytes = fromBase64url(hash.slice(OLD_PREFIX.length));
    if (!bytes) return { error: 'it is not base64url: it was cut or changed' };
    try {
      return { text: decodeUtf8(bytes), checked: false };
    } catch {
      return { error: 'its song is not UTF-8 text: it was cut or changed' };
    }
  }
  return null;
}
