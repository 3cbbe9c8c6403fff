// sharp on the same photos: 82 × 82 cover crops written as PNG files.
//   node sharp-peer.mjs SHARP_DIR serial|parallel OUT_DIR REPEAT FILE...
// Prints the median milliseconds per image, wall and CPU (all threads). Node's start-up is not
// counted.
import { createRequire } from 'node:module';
import { performance } from 'node:perf_hooks';

const [sharpDir, mode, outDir, repeatText, ...files] = process.argv.slice(2);
const sharp = createRequire(`${sharpDir}/`)('sharp');
sharp.cache(false);

const thumbnail = (file, i) =>
  sharp(file)
    .resize(82, 82, { fit: 'cover', position: 'centre' })
    .png({ compressionLevel: 1 }) // our deflate level
    .toFile(`${outDir}/${i}.png`);

await thumbnail(files[0], 0);
const perImage = [];
const cpuPerImage = [];
for (let r = 0; r < Number(repeatText); r++) {
  const start = performance.now();
  const cpuStart = process.cpuUsage();
  if (mode === 'serial') {
    for (const [i, file] of files.entries()) await thumbnail(file, i);
  } else {
    await Promise.all(files.map(thumbnail));
  }
  perImage.push((performance.now() - start) / files.length);
  const cpu = process.cpuUsage(cpuStart);
  cpuPerImage.push((cpu.user + cpu.system) / 1000 / files.length);
}
const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)].toFixed(2);
console.log(median(perImage), median(cpuPerImage));
