// Reads JSON-string lines on stdin and prints, for each, the JavaScript URL
// class's reading of it as one JSON line (the same members as the native probe),
// or {"failure":true}. An optional argument is the base URL.
'use strict';
const readline = require('readline');
const base = process.argv[2];
const rl = readline.createInterface({ input: process.stdin, terminal: false });
rl.on('line', (line) => {
  let input = line;
  if (line.startsWith('"')) input = JSON.parse(line);
  let out;
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    out = { href: u.href, origin: u.origin, protocol: u.protocol, username: u.username,
            password: u.password, host: u.host, hostname: u.hostname, port: u.port,
            pathname: u.pathname, search: u.search, hash: u.hash };
  } catch (e) {
    out = { failure: true };
  }
  process.stdout.write(JSON.stringify(out) + '\n');
});
