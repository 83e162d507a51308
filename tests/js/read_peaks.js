// Reads peak data with waveform-data.js and prints what it sees as JSON:
// node read_peaks.js FILE.dat|FILE.json
'use strict';
const fs = require('fs');
const WaveformData = require('waveform-data');

const file = process.argv[2];
const bytes = fs.readFileSync(file);
const input = file.endsWith('.json')
  ? JSON.parse(bytes.toString('utf8'))
  : bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const waveform = WaveformData.create(input);
const channels = [];
for (let c = 0; c < waveform.channels; c++) {
  const channel = waveform.channel(c);
  channels.push({ min: channel.min_array(), max: channel.max_array() });
}
process.stdout.write(JSON.stringify({
  sample_rate: waveform.sample_rate,
  scale: waveform.scale,
  bits: waveform.bits,
  length: waveform.length,
  channels,
}));
