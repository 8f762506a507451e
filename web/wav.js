// SPDX-License-Identifier: MIT
// The canonical 44-byte WAV header that songtool writes (tools/wav.cpp):
// 16-bit PCM stereo at 44100 Hz, exact sizes.
import { SAMPLE_RATE } from './engine.js';

export const WAV_HEADER_BYTES = 44;
const FRAME_BYTES = 4;

export function writeWavHeader(view, frames) {
  const dataBytes = (frames * FRAME_BYTES) >>> 0;
  const tag = (at, s) => { for (let i = 0; i < 4; i++) view.setUint8(at + i, s.charCodeAt(i)); };
  tag(0, 'RIFF');
  view.setUint32(4, (dataBytes + 36) >>> 0, true);  // the rest of the file after this field
  tag(8, 'WAVE');
  tag(12, 'fmt ');
  view.setUint32(16, 16, true);                        // size of the format chunk
  view.setUint16(20, 1, true);                         // PCM
  view.setUint16(22, 2, true);                         // channels
  view.setUint32(24, SAMPLE_RATE, true);               // frames per second
  view.setUint32(28, SAMPLE_RATE * FRAME_BYTES, true); // bytes per second
  view.setUint16(32, FRAME_BYTES, true);               // bytes per frame
  view.setUint16(34, 16, true);                        // bits per sample
  tag(36, 'data');
  view.setUint32(40, dataBytes, true);
}
