// Prints the x and y values of every subfile of an SPC file as read by spc-parser, rounded to
// 7 significant digits, one JSON pair per subfile joined by "|".
import { readFileSync } from 'fs';
import { createRequire } from 'module';

const require = createRequire(process.cwd() + '/');
const { parse } = require('spc-parser');
const round = (v) => Number(v.toPrecision(7));
const r = parse(readFileSync(process.argv[2]));
console.log(r.spectra.map((s) => JSON.stringify([Array.from(s.variables.x.data, round), Array.from(s.variables.y.data, round)])).join('|'));
