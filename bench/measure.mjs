// Start-up time (exec to the first page load finished) and memory after start (PSS and RSS
// summed over the program and its WebKit child processes) of the client and of the bare
// WebKitGTK window, side by side. Run under a display: see startup.sh. Prints figures only.
//
// The two programs take turns (bare, client, client, bare, ...), so that whatever else the
// machine does at the time weighs on both alike: PSS in particular splits each shared library
// page among every process on the machine that maps it, so it moves with the machine's load.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const runs = Number(args.runs ?? 5);
const settleMs = Number(args.settle ?? 3000);
const goal = 1.2;

// The process and its descendants, found through the children of every thread (a child
// started by another thread than the main one is listed under that thread).
function descendants(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${out[i]}/task`);
    } catch {}
    for (const t of tasks) {
      try {
        for (const child of readFileSync(`/proc/${out[i]}/task/${t}/children`, 'utf8').trim().split(/\s+/))
          if (child && !out.includes(Number(child))) out.push(Number(child));
      } catch {}
    }
  }
  return out;
}

const field = (text, name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? 0);

// PSS and RSS in KiB per process of the tree; the first is the program itself.
function memoryKb(pid) {
  const procs = [];
  for (const [i, p] of descendants(pid).entries()) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      procs.push({ role: i === 0 ? 'program' : roleOf(comm), pss: field(text, 'Pss'), rss: field(text, 'Rss') });
    } catch {}
  }
  const sum = (k) => procs.reduce((s, x) => s + x[k], 0);
  return { pss: sum('pss'), rss: sum('rss'), procs };
}

function roleOf(comm) {
  if (comm.startsWith('WebKitWebProces')) return 'web process';
  if (comm.startsWith('WebKitNetworkPr')) return 'network process';
  return comm;
}

async function once(binary, marker, env) {
  const t0 = process.hrtime.bigint();
  const proc = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  const loadedMs = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`${binary}: no "${marker}" within 60 s`)), 60000);
    proc.stderr.on('data', (chunk) => {
      text += chunk;
      if (text.includes(marker)) {
        clearTimeout(timer);
        resolve(Number(process.hrtime.bigint() - t0) / 1e6);
        text = '';
      }
    });
    proc.once('exit', (code) => reject(new Error(`${binary} exited with ${code}`)));
  });
  await sleep(settleMs);
  const mem = memoryKb(proc.pid);
  // End the program and its web processes, by their ids.
  const pids = descendants(proc.pid).reverse();
  for (const p of pids) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
  await new Promise((resolve) => (proc.exitCode !== null || proc.signalCode !== null ? resolve() : proc.once('exit', resolve)));
  return { loadedMs, ...mem };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);

async function run(subject) {
  const home = mkdtempSync(join(tmpdir(), 'kestrune-bench-'));
  try {
    subject.rows.push(await once(subject.binary, subject.marker, subject.envFor(home)));
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

function summary(subject) {
  const rows = subject.rows;
  const roles = [...new Set(rows.flatMap((r) => r.procs.map((p) => p.role)))];
  const perRole = roles.map((role) => {
    const of = (k) => median(rows.map((r) => r.procs.filter((p) => p.role === role).reduce((s, p) => s + p[k], 0)));
    return { role, pss: of('pss'), rss: of('rss') };
  });
  return {
    name: subject.name,
    loadedMs: median(rows.map((x) => x.loadedMs)),
    fastestMs: Math.min(...rows.map((x) => x.loadedMs)),
    pssKb: median(rows.map((x) => x.pss)),
    rssKb: median(rows.map((x) => x.rss)),
    perRole,
  };
}

const base = { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1' };
const bare = {
  name: 'bare webview',
  binary: args.bare,
  marker: 'bare_webview: page loaded',
  envFor: (home) => ({ ...base, HOME: home }),
  rows: [],
};
const client = {
  name: 'client',
  binary: args.app,
  marker: '[kestrune] main page loaded',
  envFor: (home) => ({
    ...base,
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    KESTRUNE_LOG: 'kestrune_client=debug',
    // Nothing leaves the machine: the cloud and the update feed point at a closed loopback port.
    HOME_API_BASE: 'http://127.0.0.1:9',
    KESTRUNE_UPDATE_ENDPOINT: 'http://127.0.0.1:9/latest.json',
    TARVO_GUARDIAN_TICK_SEC: '86400',
    TARVO_TASK_POLL_SEC: '86400',
    TARVO_INTEL_REFRESH_SEC: '864000',
  }),
  rows: [],
};

for (let i = 0; i < runs; i++) {
  const order = i % 2 === 0 ? [bare, client] : [client, bare];
  for (const subject of order) await run(subject);
}

const results = [summary(bare), summary(client)];
console.log(`\nmedians of ${runs} runs each, memory ${settleMs / 1000} s after the load finished:`);
for (const r of results) {
  console.log(`${r.name.padEnd(18)} start-up ${r.loadedMs.toFixed(0).padStart(5)} ms (fastest ${r.fastestMs.toFixed(0).padStart(5)} ms)   PSS ${mib(r.pssKb)} MiB   RSS ${mib(r.rssKb)} MiB`);
  for (const p of r.perRole) console.log(`  ${p.role.padEnd(51)}   PSS ${mib(p.pss)} MiB   RSS ${mib(p.rss)} MiB`);
}
const [b, c] = results;
const verdict = (x) => (x <= goal ? 'within the goal' : 'above the goal');
const startup = c.loadedMs / b.loadedMs;
const pss = c.pssKb / b.pssKb;
const rss = c.rssKb / b.rssKb;
console.log(`\nclient / bare (goal: within ${goal}x):`);
console.log(`  start-up  ${startup.toFixed(2)}x              ${verdict(startup)}`);
console.log(`  memory    ${pss.toFixed(2)}x PSS  ${rss.toFixed(2)}x RSS   ${verdict(Math.max(pss, rss))}`);
