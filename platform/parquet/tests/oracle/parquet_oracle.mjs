// Independent readers and writers for the Parquet tests: DuckDB and hyparquet, loaded from
// the tools folder given as the first argument.
//   read-duckdb TOOLS FILE      -> JSON {columns, kv, rows} as DuckDB sees the file
//   read-hyparquet TOOLS FILE   -> the same as hyparquet sees it
//   sql TOOLS STATEMENT...      -> runs DuckDB statements (fixtures, benchmarks)
//   time-copy TOOLS IN OUT OPTS -> loads IN into a table, times COPY of it to OUT: {ms, bytes}
//   time-query TOOLS SQL N      -> times SQL in a fresh instance, then its best of N more runs: {cold_ms, warm_ms}
// Values are normalised to text (integers in decimal, timestamps as epoch milliseconds,
// JSON as compact text) so the test compares one shape from both readers.
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [mode, tools, ...rest] = process.argv.slice(2);
const requireFromTools = createRequire(path.join(tools, 'package.json'));
const load = async (name) => import(pathToFileURL(requireFromTools.resolve(name)).href);

function logicalFromDuckdb(row) {
  const lt = String(row.logical_type ?? '');
  const ct = String(row.converted_type ?? '');
  if (lt.includes('StringType') || (!lt && ct === 'UTF8')) return 'STRING';
  if (lt.includes('JsonType') || (!lt && ct === 'JSON')) return 'JSON';
  if (lt.includes('TimestampType')) {
    return /isAdjustedToUTC=(1|true)/.test(lt) && /MILLIS=MilliSeconds/.test(lt) ? 'TIMESTAMP_MILLIS_UTC' : 'OTHER:' + lt;
  }
  if (lt.includes('IntType')) {
    return /bitWidth=(64|@)[,)]/.test(lt) && /isSigned=(0|false)/.test(lt) ? 'UINT64' : 'OTHER:' + lt;
  }
  if (lt) return 'OTHER:' + lt;
  return ct && ct !== 'null' ? 'OTHER:' + ct : 'NONE';
}

async function readDuckdb(file) {
  const { DuckDBInstance } = await load('@duckdb/node-api');
  const db = await DuckDBInstance.create(':memory:');
  const c = await db.connect();
  const q = (s) => s.replaceAll("'", "''");
  const schema = (await c.runAndReadAll(`select * from parquet_schema('${q(file)}')`)).getRowObjectsJson();
  const columns = schema.filter((r) => r.type !== null && r.type !== undefined && String(r.num_children ?? '0') === '0' && r.type !== '')
    .map((r) => ({ name: r.name, physical: String(r.type), logical: logicalFromDuckdb(r), repetition: String(r.repetition_type) }));
  const kvRows = (await c.runAndReadAll(`select decode(key) as k, decode(value) as v from parquet_kv_metadata('${q(file)}')`)).getRowObjectsJson();
  const kv = Object.fromEntries(kvRows.map((r) => [r.k, r.v]));
  const exprs = columns.map((col) => {
    const id = '"' + col.name.replaceAll('"', '""') + '"';
    return col.logical === 'TIMESTAMP_MILLIS_UTC' ? `epoch_ms(${id})::varchar` : `${id}::varchar`;
  });
  const rows = (await c.runAndReadAll(`select ${exprs.join(', ')} from read_parquet('${q(file)}')`)).getRowsJson();
  return { columns, kv, rows };
}

function normaliseHyparquet(v) {
  if (v === null || v === undefined) return null;
  if (v instanceof Date) return String(v.getTime());
  if (typeof v === 'bigint' || typeof v === 'number') return String(v);
  if (typeof v === 'string') return v;
  if (v instanceof Uint8Array) return Buffer.from(v).toString('utf8');
  return JSON.stringify(v);
}

async function readHyparquet(file) {
  const hp = await load('hyparquet');
  const { compressors } = await load('hyparquet-compressors');
  const buf = await hp.asyncBufferFromFile(file);
  const md = await hp.parquetMetadataAsync(buf);
  const leaves = md.schema.slice(1);
  const logical = (s) => {
    const lt = s.logical_type;
    if (lt) {
      if (lt.type === 'STRING') return 'STRING';
      if (lt.type === 'JSON') return 'JSON';
      if (lt.type === 'TIMESTAMP') return lt.isAdjustedToUTC && lt.unit === 'MILLIS' ? 'TIMESTAMP_MILLIS_UTC' : 'OTHER:' + JSON.stringify(lt);
      if (lt.type === 'INTEGER') return lt.bitWidth === 64 && !lt.isSigned ? 'UINT64' : 'OTHER:' + JSON.stringify(lt);
      return 'OTHER:' + JSON.stringify(lt);
    }
    return s.converted_type ? 'OTHER:' + s.converted_type : 'NONE';
  };
  const columns = leaves.map((s) => ({ name: s.name, physical: s.type, logical: logical(s), repetition: s.repetition_type }));
  const kv = Object.fromEntries((md.key_value_metadata ?? []).map((e) => [e.key, e.value]));
  const rows = [];
  await hp.parquetRead({
    file: buf, metadata: md, compressors, rowFormat: 'array',
    onComplete: (data) => { for (const r of data) rows.push(r.map(normaliseHyparquet)); },
  });
  return { columns, kv, rows };
}

async function runSql(statements) {
  const { DuckDBInstance } = await load('@duckdb/node-api');
  const db = await DuckDBInstance.create(':memory:');
  const c = await db.connect();
  let last = [];
  for (const s of statements) last = (await c.runAndReadAll(s)).getRowsJson();
  return last;
}

async function timeCopy(input, output, options) {
  const { DuckDBInstance } = await load('@duckdb/node-api');
  const { statSync } = await import('node:fs');
  const db = await DuckDBInstance.create(':memory:');
  const c = await db.connect();
  await c.run(`create table t as select * from read_parquet('${input}')`);
  const t0 = performance.now();
  await c.run(`copy t to '${output}' (format parquet, ${options})`);
  const ms = performance.now() - t0;
  return { ms, bytes: statSync(output).size };
}

async function timeQuery(sql, repeats) {
  const { DuckDBInstance } = await load('@duckdb/node-api');
  const db = await DuckDBInstance.create(':memory:');
  const c = await db.connect();
  let t0 = performance.now();
  await c.runAndReadAll(sql);
  const cold = performance.now() - t0;
  let warm = Infinity;
  for (let i = 0; i < Number(repeats); i++) {
    t0 = performance.now();
    await c.runAndReadAll(sql);
    warm = Math.min(warm, performance.now() - t0);
  }
  return { cold_ms: cold, warm_ms: warm };
}

const out = mode === 'time-query' ? await timeQuery(rest[0], rest[1])
  : mode === 'time-copy' ? await timeCopy(rest[0], rest[1], rest[2])
  : mode === 'read-duckdb' ? await readDuckdb(rest[0])
  : mode === 'read-hyparquet' ? await readHyparquet(rest[0])
  : mode === 'sql' ? await runSql(rest)
  : (() => { throw new Error('unknown mode ' + mode); })();
process.stdout.write(JSON.stringify(out) + '\n');
