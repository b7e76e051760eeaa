// Reads a JSON array of configuration texts on standard input and prints, one line per text, the
// path of the SQLite back end the engine would use, by the reference JSON5 parser (whose objects
// keep file order for names that are not integer-like): the first member named flow_logger in
// any ASCII case, in it the first backends, then the first enabled normalised sqlite back end in
// file order, else the first enabled sqlite one (its path when that is text, else an empty
// line). NONE when there is none, ERR when refused.
const path = require('path');
const JSON5 = require(path.join(process.argv[2], 'node_modules', 'json5'));

function member(object, name) {
  if (object === null || typeof object !== 'object' || Array.isArray(object)) return undefined;
  const key = Object.keys(object).find((k) => k.replace(/[A-Z]/g, (c) => c.toLowerCase()) === name);
  return key === undefined ? undefined : object[key];
}

const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
for (const text of inputs) {
  let line;
  try {
    const backends = member(member(JSON5.parse(text), 'flow_logger'), 'backends') || {};
    const sqlite = Object.values(backends).filter(
      (b) => b && typeof b === 'object' && b.enabled === true && member(b, 'type') === 'sqlite');
    const chosen = sqlite.find((b) => member(b, 'layout') === 'normalized') || sqlite[0];
    const written = chosen === undefined ? undefined : member(chosen, 'path');
    line = chosen === undefined ? 'NONE' : typeof written === 'string' ? written : '';
  } catch (e) {
    line = 'ERR';
  }
  process.stdout.write(line + '\n');
}
