// Reads a JSON array of texts on standard input and prints, one line per text, the value the
// reference JSON5 parser reads from it in a canonical form (members sorted by their UTF-8 bytes,
// numbers as JavaScript writes them with -0 tagged), or ERR when it refuses the text.
const path = require('path');
const JSON5 = require(path.join(process.argv[2], 'node_modules', 'json5'));

function number(x) {
  return Object.is(x, -0) ? '-0' : String(x);
}

function canonical(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return String(v);
  if (typeof v === 'number') return number(v);
  if (typeof v === 'string') return JSON.stringify(v);
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  const keys = Object.keys(v).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonical(v[k])).join(',') + '}';
}

console.warn = () => {};
const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
for (const text of inputs) {
  let line;
  try {
    line = canonical(JSON5.parse(text));
  } catch (e) {
    line = 'ERR';
  }
  process.stdout.write(line + '\n');
}
