// Prints a LAS file as @loaders.gl/las reads it: the header fields it decodes,
// then one line per point (x y z with 64-bit positions, the raw low bytes of
// red, green and blue, intensity, classification). Usage: node read-las.mjs F
import {readFileSync} from 'node:fs';
import {parse} from '@loaders.gl/core';
import {LASLoader} from '@loaders.gl/las';

const bytes = readFileSync(process.argv[2]);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const mesh = await parse(buffer, LASLoader, {worker: false, las: {shape: 'mesh', fp64: true, colorDepth: 8}});
const h = mesh.loaderData;
const g = (v) => Array.from(v).map((x) => x.toPrecision(12)).join(' ');
console.log('points_offset', h.pointsOffset, 'format', h.pointsFormatId, 'length', h.pointsStructSize,
            'count', h.pointsCount);
console.log('scale', g(h.scale));
console.log('offset', g(h.offset));
console.log('mins', g(h.mins));
console.log('maxs', g(h.maxs));
const pos = mesh.attributes.POSITION.value;
const col = mesh.attributes.COLOR_0 ? mesh.attributes.COLOR_0.value : null;
const inten = mesh.attributes.intensity.value;
const cls = mesh.attributes.classification.value;
for (let i = 0; i < mesh.header.vertexCount; i++) {
  const rgb = col ? [col[4 * i], col[4 * i + 1], col[4 * i + 2]].join(' ') : 'none';
  console.log('point', g(pos.subarray(3 * i, 3 * i + 3)), rgb, inten[i], cls[i]);
}
