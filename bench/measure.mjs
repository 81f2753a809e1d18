// The client beside two bare WebKitGTK windows (bench/bare_webview: one loading an empty page,
// one loading the same built UI through the same kind of bridge), in one run, under a display:
// see startup.sh. Prints figures only.
//
// - start-up (exec to the first load of the page finished) and memory after start: PSS, RSS and
//   private dirty memory summed over the program and its WebKit child processes;
// - idle CPU over --idle seconds on the agreement gate and on the work page, with compositing
//   off and on;
// - the IPC round trip through WebDriver: the mean of --calls sequential calls and the calls
//   per second of --calls concurrent ones, beside the bare window's bridge (a message to the
//   host answered by a script call back into the page).
//
// With --against BIN (a client of another build), the idle and IPC figures also measure that
// client, in turns with this one, round after round (--runs rounds of each),
// and print this client's figures over its: a change's cost, paired. --screens (gate,work) and
// --modes (off,on) narrow the idle figures.
//
// Programs take turns, so whatever else the machine does weighs on all alike: PSS in particular
// splits each shared library page among every process on the machine that maps it, so it moves
// with the machine's load (RSS and private dirty memory do not).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith('--') ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const runs = Number(args.runs ?? 5);
const settleMs = Number(args.settle ?? 3000);
const idleSecs = Number(args.idle ?? 60);
const calls = Number(args.calls ?? 1000);
const driver = args.driver ?? '/usr/bin/WebKitWebDriver';
const only = new Set((args.only ?? 'startup,idle,ipc').split(','));
const CLK_TCK = 100;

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

function roleOf(comm) {
  if (comm.startsWith('WebKitWebProces')) return 'web process';
  if (comm.startsWith('WebKitNetworkPr')) return 'network process';
  return comm;
}

// PSS, RSS and private dirty memory in KiB per process of the tree; the first is the program.
function memoryKb(pid) {
  const procs = [];
  for (const [i, p] of descendants(pid).entries()) {
    try {
      const text = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      procs.push({
        role: i === 0 ? 'program' : roleOf(comm),
        pss: field(text, 'Pss'),
        rss: field(text, 'Rss'),
        dirty: field(text, 'Private_Dirty'),
      });
    } catch {}
  }
  const sum = (k) => procs.reduce((s, x) => s + x[k], 0);
  return { pss: sum('pss'), rss: sum('rss'), dirty: sum('dirty'), procs };
}

// CPU time (user + system, in clock ticks) of the tree so far, per role (the program, the
// web process, the network process).
function cpuTicks(pid) {
  const ticks = new Map();
  for (const [i, p] of descendants(pid).entries()) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const role = i === 0 ? 'program' : roleOf(readFileSync(`/proc/${p}/comm`, 'utf8').trim());
      ticks.set(role, (ticks.get(role) ?? 0) + Number(rest[11]) + Number(rest[12]));
    } catch {}
  }
  return ticks;
}

function killTree(pid) {
  for (const p of descendants(pid).reverse()) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
}

// Starts `subject` on `screen`, waits for its page, runs `measure(proc)` and ends it.
async function withRunning(subject, screen, env, measure) {
  const home = mkdtempSync(join(tmpdir(), 'kestrune-bench-'));
  try {
    subject.prepare?.(home, screen);
    const t0 = process.hrtime.bigint();
    const proc = spawn(subject.binary, subject.argsFor(screen), { env: { ...env, ...subject.envFor(home) }, stdio: ['ignore', 'ignore', 'pipe'] });
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    const loadedMs = await new Promise((resolve, reject) => {
      let text = '';
      const timer = setTimeout(() => reject(new Error(`${subject.name}: no "${subject.marker}" within 60 s`)), 60000);
      proc.stderr.on('data', (chunk) => {
        text += chunk;
        if (text.includes(subject.marker)) {
          clearTimeout(timer);
          resolve(Number(process.hrtime.bigint() - t0) / 1e6);
          text = '';
        }
      });
      proc.once('exit', (code) => reject(new Error(`${subject.name} exited with ${code}`)));
    });
    try {
      return await measure(proc, loadedMs);
    } finally {
      killTree(proc.pid);
      await exited;
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kb) => (kb / 1024).toFixed(1).padStart(7);
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

// What the bare window's bridge answers: the calls the UI makes at start, as a first start
// (the gate) or as an install whose agreement was accepted and that has not logged in (work).
const START = {
  get_account_type: 'home',
  sync_account_type: 'home',
  'plugin:updater|check': null,
  get_hardware_id: 'bench',
  get_login_state: { logged_in: false, managed: false },
};
const ANSWERS = {
  gate: { ...START, check_install_protocol: false },
  work: { ...START, check_install_protocol: true },
};
// The work page's own calls: the bare window gets what the client answered to them (captured
// once the client's guardian has run, so the health ring shows), so both show the same page.
const WORK_CALLS = ['get_login_state', 'get_device_name', 'get_hardware_id', 'get_guardian_state', 'get_pricing'];

const uiDir = args.ui;
const base = { ...process.env, LIBGL_ALWAYS_SOFTWARE: '1' };
const compositing = {
  off: { ...base, WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
  on: { ...base, WEBKIT_FORCE_COMPOSITING_MODE: '1' },
};

const bareEmpty = {
  name: 'bare window, empty page',
  binary: args.bare,
  marker: 'bare_webview: page loaded',
  argsFor: () => [],
  envFor: (home) => ({ HOME: home }),
};
const bareUi = {
  name: 'bare window, same UI',
  binary: args.bare,
  marker: 'bare_webview: page loaded',
  argsFor: (screen) => ['--ui', uiDir, '--bridge', '--answers', JSON.stringify(ANSWERS[screen ?? 'gate'])],
  envFor: (home) => ({ HOME: home }),
};
const client = {
  name: 'client',
  binary: args.app,
  marker: '[kestrune] main page loaded',
  argsFor: () => [],
  // The work page: an agreement accepted a day ago.
  prepare(home, screen) {
    if (screen !== 'work') return;
    const dir = join(home, 'data', 'kestrune');
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const now = Math.floor(Date.now() / 1000);
    const record = { version: 'v1.7', accepted_at: now - 86400, hardware_id: '', duration_read_sec: 12, scrolled_to_bottom: true };
    writeFileSync(join(dir, 'protocol_acceptance.json'), JSON.stringify(record, null, 2));
  },
  envFor: (home) => ({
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
};
const subjects = uiDir ? [bareEmpty, bareUi, client] : [bareEmpty, client];
// The same client of another build, measured in turns with this one (--against).
const against = args.against ? { ...client, name: 'client (against)', binary: args.against } : null;

// ---- start-up and memory ------------------------------------------------------------------

if (only.has('startup')) {
  const rows = new Map(subjects.map((s) => [s, []]));
  for (let i = 0; i < runs; i++) {
    const order = i % 2 === 0 ? subjects : [...subjects].reverse();
    for (const s of order)
      rows.get(s).push(
        await withRunning(s, 'gate', compositing.off, async (proc, loadedMs) => {
          await sleep(settleMs);
          return { loadedMs, ...memoryKb(proc.pid) };
        }),
      );
  }
  const summary = (s) => {
    const r = rows.get(s);
    const roles = [...new Set(r.flatMap((x) => x.procs.map((p) => p.role)))];
    const of = (k, role) => median(r.map((x) => x.procs.filter((p) => p.role === role).reduce((t, p) => t + p[k], 0)));
    return {
      loadedMs: median(r.map((x) => x.loadedMs)),
      fastestMs: Math.min(...r.map((x) => x.loadedMs)),
      pss: median(r.map((x) => x.pss)),
      rss: median(r.map((x) => x.rss)),
      dirty: median(r.map((x) => x.dirty)),
      perRole: roles.map((role) => ({ role, pss: of('pss', role), rss: of('rss', role), dirty: of('dirty', role) })),
    };
  };
  const sums = new Map(subjects.map((s) => [s, summary(s)]));
  console.log(`\nstart-up and memory (compositing off): medians of ${runs} runs, memory ${settleMs / 1000} s after the load`);
  for (const s of subjects) {
    const r = sums.get(s);
    console.log(`${s.name.padEnd(26)} start-up ${r.loadedMs.toFixed(0).padStart(5)} ms (fastest ${r.fastestMs.toFixed(0).padStart(5)})   RSS ${mib(r.rss)} MiB   private dirty ${mib(r.dirty)} MiB   PSS ${mib(r.pss)} MiB`);
    for (const p of r.perRole)
      console.log(`  ${p.role.padEnd(24)}                                  RSS ${mib(p.rss)} MiB   private dirty ${mib(p.dirty)} MiB   PSS ${mib(p.pss)} MiB`);
  }
  const c = sums.get(client);
  for (const s of subjects.filter((x) => x !== client)) {
    const b = sums.get(s);
    console.log(`client / ${s.name}: start-up ${ratio(c.loadedMs, b.loadedMs)}, RSS ${ratio(c.rss, b.rss)}, private dirty ${ratio(c.dirty, b.dirty)}, PSS ${ratio(c.pss, b.pss)}`);
  }
}

// ---- idle CPU -------------------------------------------------------------------------------

const CAPTURE_SCRIPT = `
  const [names] = arguments;
  const done = arguments[arguments.length - 1];
  const ask = async (h) => {
    const out = {};
    for (const n of names) {
      try {
        out[n] = await h.invoke(n);
      } catch (e) {
        out[n] = { $reject: e };
      }
    }
    return out;
  };
  const go = async (h) => {
    for (let i = 0; ; i++) {
      const out = await ask(h);
      const g = out.get_guardian_state;
      if (g?.history?.length || g?.last_summary?.length || i === 150) return done(out);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const wait = () => (window.__KESTRUNE__ ? go(window.__KESTRUNE__) : setTimeout(wait, 50));
  wait();`;

if (only.has('idle') && uiDir) {
  const home = mkdtempSync(join(tmpdir(), 'kestrune-bench-'));
  try {
    client.prepare(home, 'work');
    const captured = await withSession(args.app, [], { ...compositing.off, ...client.envFor(home) }, (run) => run(CAPTURE_SCRIPT, [WORK_CALLS]));
    Object.assign(ANSWERS.work, captured);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

// One idle figure of `s`: the tree's CPU over idleSecs, and the web process's share of it.
const idleOf = (s, screen, mode) =>
  withRunning(s, screen, compositing[mode], async (proc) => {
    await sleep(settleMs);
    const t0 = cpuTicks(proc.pid);
    await sleep(idleSecs * 1000);
    const t1 = cpuTicks(proc.pid);
    const share = (ticks) => (ticks / CLK_TCK / idleSecs) * 100;
    const sum = (m) => [...m.values()].reduce((a, b) => a + b, 0);
    return [share(sum(t1) - sum(t0)), share((t1.get('web process') ?? 0) - (t0.get('web process') ?? 0))];
  });
const screens = (args.screens ?? 'gate,work').split(',');
const modes = (args.modes ?? 'off,on').split(',');

if (only.has('idle') && against) {
  console.log(`\nidle CPU over ${idleSecs} s, ${settleMs / 1000} s after the load (% of one core): client and client (against) in turns, ${runs} rounds`);
  for (const screen of screens) {
    for (const mode of modes) {
      const mine = [];
      const theirs = [];
      for (let i = 0; i < runs; i++) {
        const pair = i % 2 === 0 ? [client, against] : [against, client];
        for (const s of pair) (s === client ? mine : theirs).push(await idleOf(s, screen, mode));
        const [a, b] = [mine.at(-1), theirs.at(-1)];
        console.log(`${screen.padEnd(5)} compositing ${mode.padEnd(3)} round ${i + 1}: client ${a[0].toFixed(2)} % (web ${a[1].toFixed(2)})   against ${b[0].toFixed(2)} % (web ${b[1].toFixed(2)})   ${ratio(a[0], b[0])}`);
      }
      const m = median(mine.map((x) => x[0]));
      const t = median(theirs.map((x) => x[0]));
      const higher = mine.filter((x, i) => x[0] > theirs[i][0]).length;
      console.log(`${screen.padEnd(5)} compositing ${mode.padEnd(3)} medians: client ${m.toFixed(2)} %   against ${t.toFixed(2)} %   ${ratio(m, t)}; client higher in ${higher} of ${runs} rounds`);
    }
  }
} else if (only.has('idle')) {
  console.log(`\nidle CPU over ${idleSecs} s, ${settleMs / 1000} s after the load (% of one core)`);
  for (const screen of screens) {
    for (const mode of modes) {
      const figures = [];
      for (const s of subjects) {
        const [pct, web] = await idleOf(s, screen, mode);
        figures.push([s, pct, web]);
      }
      const line = figures.map(([s, pct, web]) => `${s.name} ${pct.toFixed(2)} % (web ${web.toFixed(2)})`).join('   ');
      const same = figures.find(([s]) => s === bareUi)?.[1];
      const mine = figures.find(([s]) => s === client)[1];
      console.log(`${screen.padEnd(5)} compositing ${mode.padEnd(3)}  ${line}${same !== undefined ? `   client / same UI ${ratio(mine, same)}` : ''}`);
    }
  }
}

// ---- IPC round trip -------------------------------------------------------------------------

function freePort() {
  return new Promise((resolve) => {
    const srv = createServer().listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// One WebDriver session running `binary args`: `run(script)` executes an async script.
async function withSession(binary, argv, env, work) {
  const port = await freePort();
  const drv = spawn(driver, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: 'ignore' });
  const url = `http://127.0.0.1:${port}`;
  for (let end = Date.now() + 30000; ; await sleep(100)) {
    try {
      if ((await fetch(`${url}/status`)).ok) break;
    } catch {}
    if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
  }
  const call = async (method, path, body) => {
    const res = await fetch(`${url}${path}`, { method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
    const json = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  };
  const { sessionId } = await call('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...argv] } } },
  });
  try {
    await call('POST', `/session/${sessionId}/timeouts`, { script: 600000 });
    return await work((script, a = []) => call('POST', `/session/${sessionId}/execute/async`, { script, args: a }));
  } finally {
    const app = descendants(drv.pid).slice(1);
    try {
      await call('DELETE', `/session/${sessionId}`);
    } catch {}
    for (const p of app.reverse()) {
      try {
        process.kill(p, 'SIGKILL');
      } catch {}
    }
    drv.kill('SIGKILL');
  }
}

const IPC_SCRIPT = `
  const [cmd, n] = arguments;
  const done = arguments[arguments.length - 1];
  const wait = () => window.__KESTRUNE__ ? go(window.__KESTRUNE__) : setTimeout(wait, 50);
  const go = async (h) => {
    for (let i = 0; i < 100; i++) await h.invoke(cmd);
    let t = performance.now();
    for (let i = 0; i < n; i++) await h.invoke(cmd);
    const sequentialMs = (performance.now() - t) / n;
    t = performance.now();
    await Promise.all(Array.from({ length: n }, () => h.invoke(cmd)));
    const perSecond = n / ((performance.now() - t) / 1000);
    done({ sequentialMs, perSecond });
  };
  wait();`;

if (only.has('ipc')) {
  const home = mkdtempSync(join(tmpdir(), 'kestrune-bench-'));
  const env = { ...compositing.off };
  const rounds = against ? Math.max(1, runs) : Math.max(1, Math.min(runs, 5));
  const results = { bare: [], bareReply: [], client: [], core: [], againstClient: [], againstCore: [] };
  // An add-on call answered on the main thread, and a command of the core's thread.
  const clientCalls = (binary, addOn, core) =>
    withSession(binary, [], { ...env, ...client.envFor(home) }, async (run) => {
      addOn.push(await run(IPC_SCRIPT, ['plugin:app|version', calls]));
      core.push(await run(IPC_SCRIPT, ['get_device_name', calls]));
    });
  try {
    for (let i = 0; i < rounds; i++) {
      results.bare.push(await withSession(args.bare, ['--bridge'], { ...env, HOME: home }, (run) => run(IPC_SCRIPT, ['version', calls])));
      results.bareReply.push(await withSession(args.bare, ['--bridge', '--reply'], { ...env, HOME: home }, (run) => run(IPC_SCRIPT, ['version', calls])));
      const mine = () => clientCalls(args.app, results.client, results.core);
      const theirs = () => clientCalls(args.against, results.againstClient, results.againstCore);
      for (const turn of !against ? [mine] : i % 2 === 0 ? [mine, theirs] : [theirs, mine]) await turn();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
  const seq = (xs) => median(xs.map((x) => x.sequentialMs));
  const per = (xs) => median(xs.map((x) => x.perSecond));
  console.log(`\nIPC round trip, medians of ${rounds} sessions: mean of ${calls} sequential calls, and ${calls} concurrent calls`);
  console.log(`bare window, message + script call back   ${seq(results.bare).toFixed(3)} ms   ${per(results.bare).toFixed(0)} calls/s`);
  console.log(`bare window, message answered by reply    ${seq(results.bareReply).toFixed(3)} ms   ${per(results.bareReply).toFixed(0)} calls/s`);
  console.log(`client, add-on call (main thread)          ${seq(results.client).toFixed(3)} ms   ${per(results.client).toFixed(0)} calls/s`);
  console.log(`client, core command (command thread)      ${seq(results.core).toFixed(3)} ms   ${per(results.core).toFixed(0)} calls/s`);
  console.log(`client / bare: round trip ${ratio(seq(results.client), seq(results.bare))} (core command ${ratio(seq(results.core), seq(results.bare))}), throughput ${ratio(per(results.client), per(results.bare))}`);
  console.log(`client / bare answered by reply: round trip ${ratio(seq(results.client), seq(results.bareReply))}, throughput ${ratio(per(results.client), per(results.bareReply))}`);
  if (against) {
    console.log(`client (against), add-on call               ${seq(results.againstClient).toFixed(3)} ms   ${per(results.againstClient).toFixed(0)} calls/s`);
    console.log(`client (against), core command              ${seq(results.againstCore).toFixed(3)} ms   ${per(results.againstCore).toFixed(0)} calls/s`);
    // Per round, this client over the other: the pairs took their turns side by side.
    const pairs = (a, b) => a.map((x, i) => x.sequentialMs / b[i].sequentialMs);
    const show = (xs) => xs.map((x) => x.toFixed(2)).join(' ');
    const addOn = pairs(results.client, results.againstClient);
    const core = pairs(results.core, results.againstCore);
    console.log(`client / against, round trip per round: add-on call ${show(addOn)} (median ${median(addOn).toFixed(2)}x), core command ${show(core)} (median ${median(core).toFixed(2)}x)`);
    console.log(`client / against, throughput: add-on call ${ratio(per(results.client), per(results.againstClient))}, core command ${ratio(per(results.core), per(results.againstCore))}`);
  }
}
