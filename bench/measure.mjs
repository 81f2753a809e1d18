// Start-up time (exec to the first page load finished) and memory after start (PSS and RSS
// summed over the program and its WebKit child processes) of the client and of the bare
// WebKitGTK window, side by side. Run under a display: see startup.sh. Prints figures only.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const runs = Number(args.runs ?? 5);
const settleMs = Number(args.settle ?? 3000);

function descendants(pid) {
  const out = [pid];
  for (let i = 0; i < out.length; i++) {
    try {
      for (const task of readFileSync(`/proc/${out[i]}/task/${out[i]}/children`, 'utf8').trim().split(/\s+/))
        if (task) out.push(Number(task));
    } catch {}
  }
  return out;
}

function memoryKb(pid) {
  let pss = 0;
  let rss = 0;
  for (const p of descendants(pid)) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
    } catch {}
  }
  return { pss, rss };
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

async function series(name, binary, marker, envFor) {
  const rows = [];
  for (let i = 0; i < runs; i++) {
    const home = mkdtempSync(join(tmpdir(), 'kestrune-bench-'));
    try {
      rows.push(await once(binary, marker, envFor(home)));
    } finally {
      rmSync(home, { recursive: true, force: true });
    }
  }
  const r = {
    name,
    loadedMs: median(rows.map((x) => x.loadedMs)),
    pssKb: median(rows.map((x) => x.pss)),
    rssKb: median(rows.map((x) => x.rss)),
  };
  console.log(`${name.padEnd(14)} start-up ${r.loadedMs.toFixed(0).padStart(6)} ms   PSS ${(r.pssKb / 1024).toFixed(1).padStart(7)} MiB   RSS ${(r.rssKb / 1024).toFixed(1).padStart(7)} MiB   (median of ${runs})`);
  return r;
}

const base = { ...process.env, WEBKIT_DISABLE_COMPOSITING_MODE: '1', LIBGL_ALWAYS_SOFTWARE: '1' };
const bare = await series('bare webview', args.bare, 'bare_webview: page loaded', (home) => ({ ...base, HOME: home }));
const client = await series('client', args.app, '[kestrune] main page loaded', (home) => ({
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
}));
console.log(`ratio client / bare: start-up ${(client.loadedMs / bare.loadedMs).toFixed(2)}x   PSS ${(client.pssKb / bare.pssKb).toFixed(2)}x   RSS ${(client.rssKb / bare.rssKb).toFixed(2)}x   (goal: within 1.2x)`);
