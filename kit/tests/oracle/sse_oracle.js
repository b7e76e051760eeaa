// Reads a JSON array of streams, each an array of base64 chunks, on standard input and prints one
// JSON line per stream: the events eventsource-parser reads from those chunks as [id, type, data],
// and the last retry value. Chunks are decoded as one UTF-8 stream, so a character cut between two
// chunks is joined. The parser clears an event's id after each dispatch; the standard keeps the last
// one in force, so an event without an id line carries the previous one here.
const path = require('path');
const { createParser } = require(path.join(process.argv[2], 'node_modules', 'eventsource-parser'));

const streams = JSON.parse(require('fs').readFileSync(0, 'utf8'));
for (const chunks of streams) {
  const events = [];
  let lastId = '';
  let retry = null;
  const parser = createParser({
    onEvent(e) {
      if (e.id !== undefined) lastId = e.id;
      events.push([lastId, e.event === undefined ? 'message' : e.event, e.data]);
    },
    onRetry(ms) {
      retry = ms;
    },
  });
  const decoder = new TextDecoder('utf-8');
  for (const chunk of chunks) parser.feed(decoder.decode(Buffer.from(chunk, 'base64'), { stream: true }));
  parser.feed(decoder.decode());
  process.stdout.write(JSON.stringify({ events, retry }) + '\n');
}
