// Cross-checks the SQL Server test peer with tedious, an independent TDS
// client. Reads one JSON request from argv[2]:
//   {host, port, user, password, database, encrypt, trust, ca, timeoutMs,
//    queries: [sql...]}            connect, run each batch, print the rows
//   {lookup: {host, port, instance, timeoutMs}}   SQL Server Browser lookup
// and prints one JSON line: {ok, error, results: [[row...]...]} where each
// value is tagged so that nothing is lost to JSON: {n}, {s}, {b}, {hex},
// {date, ns} (tedious dates plus their sub-millisecond part) or null.
'use strict';
const fs = require('fs');
const { Connection, Request } = require('tedious');
const { instanceLookup } = require('tedious/lib/instance-lookup');

const req = JSON.parse(process.argv[2]);

function tag(value) {
  if (value === null || value === undefined) return null;
  if (value instanceof Date) return { date: value.toISOString(), ns: value.nanosecondsDelta ?? 0 };
  if (Buffer.isBuffer(value)) return { hex: value.toString('hex') };
  if (typeof value === 'number') return { n: value };
  if (typeof value === 'boolean') return { b: value };
  if (typeof value === 'string') return { s: value };
  return { s: String(value) };
}

function finish(out) {
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
}

if (req.lookup) {
  const ac = new AbortController();
  instanceLookup({ server: req.lookup.host, port: req.lookup.port, instanceName: req.lookup.instance,
                   timeout: req.lookup.timeoutMs, retries: 0, signal: ac.signal })
    .then((port) => finish({ ok: true, port }))
    .catch((err) => finish({ ok: false, error: String(err.message || err) }));
} else {
  const options = {
    port: req.port, database: req.database, encrypt: req.encrypt, trustServerCertificate: !!req.trust,
    connectTimeout: req.timeoutMs, requestTimeout: req.timeoutMs,
  };
  if (req.ca) options.cryptoCredentialsDetails = { ca: fs.readFileSync(req.ca) };
  if (req.serverName) options.serverName = req.serverName;
  const conn = new Connection({
    server: req.host,
    authentication: { type: 'default', options: { userName: req.user, password: req.password } },
    options,
  });
  const results = [];
  const runNext = (i) => {
    if (i === req.queries.length) {
      conn.close();
      finish({ ok: true, results });
      return;
    }
    const rows = [];
    const request = new Request(req.queries[i], (err) => {
      if (err) {
        conn.close();
        finish({ ok: false, error: err.message, results });
        return;
      }
      results.push(rows);
      runNext(i + 1);
    });
    request.on('row', (cols) => rows.push(cols.map((c) => tag(c.value))));
    conn.execSqlBatch(request);
  };
  conn.on('connect', (err) => {
    if (err) finish({ ok: false, error: err.message });
    else runNext(0);
  });
  conn.on('error', (err) => finish({ ok: false, error: err.message, results }));
  conn.connect();
}
