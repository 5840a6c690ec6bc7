// Prints the spectra that the JCAMP-DX reader of the npm package jcampconverter finds in a file,
// for the point-by-point comparison in tests/io/test_jcamp_files.cpp:
//   node jcamp_peer.mjs <directory holding node_modules/jcampconverter> <file>
// One line "S <data type>|<x units>|<observe frequency>|<points>" per spectrum, then "x y" per point.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [dir, file] = process.argv.slice(2);
const { convert } = await import(pathToFileURL(join(dir, 'node_modules/jcampconverter/dist/jcampconverter.js')));
const result = convert(readFileSync(file, 'latin1'), { keepRecordsRegExp: /.*/ });
const out = [];
for (const entry of result.flatten) {
  for (const s of entry.spectra || []) {
    const x = (s.data && s.data.x) || [];
    const y = (s.data && s.data.y) || [];
    out.push(`S ${entry.dataType}|${s.xUnits || ''}|${s.observeFrequency || 0}|${x.length}`);
    for (let i = 0; i < x.length; i++) out.push(`${x[i]} ${y[i]}`);
  }
}
process.stdout.write(out.join('\n') + '\n');
